import { REVERSE_DNS_PREFIX, ROOT_DOMAIN } from "./build-settings";
import { isInstalled } from "./commands";
import { forgetInstalledVersion } from "./storage";

export type ProductKey = "kessary" | "sorrin" | "brisel" | "drume";
export type AccentName = "amber" | "mint" | "cyan" | "violet" | "slate" | "citron";

export interface Product {
  key: ProductKey;
  product: string;
  name: string;
  scheme: string;
  tagline: string;
  bridgePort: number | null;
  version: string;
  bundleId: string;
  subdomain: string;
}

export interface ComingSoonProduct {
  key: string;
  product: string;
  name: string;
  tagline: string;
  availability: "coming-soon";
  scheme: string;
  bridgePort: number;
  bundleId: string;
  subdomain: string;
}

function row<K extends string>(key: K) {
  return { key, product: key, bundleId: `${REVERSE_DNS_PREFIX}${key}`, subdomain: `${key}.${ROOT_DOMAIN}` };
}

/** The released products, in the order of every per-product loop. */
export const PRODUCTS: readonly Product[] = Object.freeze([
  { ...row("kessary" as const), name: "Kessary", scheme: "corvane-kessary", tagline: "Hand off the data, not the headache.", bridgePort: 5103, version: "0.1.0" },
  { ...row("sorrin" as const), name: "Sorrin", scheme: "corvane-sorrin", tagline: "Know before anyone calls.", bridgePort: 5100, version: "0.1.0" },
  { ...row("brisel" as const), name: "Brisel", scheme: "corvane-brisel", tagline: "Find failures before gameday.", bridgePort: 5101, version: "0.1.0" },
  { ...row("drume" as const), name: "Drume", scheme: "corvane-drume", tagline: "Realistic patients. No real data.", bridgePort: 5102, version: "0.1.0" },
]);

export const COMING_SOON_PRODUCTS: readonly ComingSoonProduct[] = Object.freeze([
  {
    ...row("vantre"),
    name: "Vantre",
    tagline: "Prove your FHIR endpoint meets its implementation guide.",
    availability: "coming-soon" as const,
    scheme: "corvane-vantre",
    bridgePort: 5104,
  },
]);

export const PRODUCT_ACCENTS: Readonly<Record<ProductKey, AccentName>> = Object.freeze({
  brisel: "amber",
  drume: "mint",
  sorrin: "cyan",
  kessary: "violet",
});

export const COMING_SOON_PRODUCT_ACCENTS: Readonly<Record<string, AccentName>> = Object.freeze({ vantre: "citron" });

/** The launcher's own accent. */
export const LAUNCHER_ACCENT: AccentName = "slate";

/** A shared local service port probed beside each product's Bridge port. */
export const SERVICE_HEALTH_PORT = 5050;

export type HealthState = "healthy" | "warning" | "unreachable";
export type InstallationState = "installed" | "not-installed" | "unknown";
export type RuntimeStatus = "running" | "installed" | "not-installed" | "checking";
export type HealthRecord = Record<string, HealthState>;

export function getProductByKey(key: string): Product {
  const product = PRODUCTS.find((p) => p.key === key);
  if (!product) throw new Error(`Unknown product key: ${key}`);
  return product;
}

const INSTALLATION_STATES: readonly string[] = ["installed", "not-installed", "unknown"];

/** The core's rate window: a refused call can pass once it has gone by. */
export const INSTALL_CHECK_RETRY_MS = 1_100;
const INSTALL_CHECK_RETRIES = 3;

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// The products that this page load's installation checks found installed, whichever
// page asked. The status bar reads it: with no product installed no Bridge is to be
// expected, which is no fault.
const seenInstalled = new Set<string>();
const seenChanges = new Set<() => void>();
// The products a check of this page load has answered for (whatever the answer),
// and those being checked now.
const checked = new Set<string>();
const checking = new Map<string, number>();

function noteInstallation(bundleId: string, state: InstallationState): void {
  const before = seenInstalled.has(bundleId);
  const firstAnswer = !checked.has(bundleId);
  checked.add(bundleId);
  if (state === "installed") seenInstalled.add(bundleId);
  else if (state === "not-installed") seenInstalled.delete(bundleId);
  if (firstAnswer || before !== seenInstalled.has(bundleId)) for (const listener of [...seenChanges]) listener();
}

/** Whether a check of this page load has answered for every catalogue product. */
export function everyProductChecked(products: readonly Product[] = PRODUCTS): boolean {
  return products.every((p) => checked.has(p.bundleId));
}

/**
 * Checks the catalogue products that no check of this page load has answered for and none is
 * asking about now: for a view that must know what is installed when no page has asked.
 */
export function checkUncheckedProducts(products: readonly Product[] = PRODUCTS): void {
  for (const p of products) {
    if (!checked.has(p.bundleId) && !checking.has(p.bundleId)) void checkInstallationStatus(p.bundleId);
  }
}

/** Whether an installation check of this page load found some product installed. */
export function someProductSeenInstalled(): boolean {
  return seenInstalled.size > 0;
}

/** Calls `listener` whenever `someProductSeenInstalled` may have changed. */
export function subscribeInstallationsSeen(listener: () => void): () => void {
  seenChanges.add(listener);
  return () => {
    seenChanges.delete(listener);
  };
}

/** Test hook: forget what this page load's checks found. */
export function resetInstallationsSeenForTesting(): void {
  seenInstalled.clear();
  checked.clear();
  checking.clear();
}

export async function checkInstallationStatus(bundleId: string): Promise<InstallationState> {
  checking.set(bundleId, (checking.get(bundleId) ?? 0) + 1);
  try {
    const state = await askInstallationStatus(bundleId);
    noteInstallation(bundleId, state);
    return state;
  } finally {
    const left = (checking.get(bundleId) ?? 1) - 1;
    if (left > 0) checking.set(bundleId, left);
    else checking.delete(bundleId);
  }
}

async function askInstallationStatus(bundleId: string): Promise<InstallationState> {
  // Each page checks every product when shown, so moving between pages quickly
  // can exceed the core's per-second budget; a refusal is not an answer about
  // the product, so it is asked again once the window has passed.
  for (let attempt = 0; ; attempt++) {
    try {
      const result = await isInstalled(bundleId);
      if (result.ok && typeof result.value === "string" && INSTALLATION_STATES.includes(result.value)) {
        // A product that is gone takes its recorded version with it: installed again
        // some other way, it reads as the catalogue's version.
        if (result.value === "not-installed") {
          const product = PRODUCTS.find((p) => p.bundleId === bundleId);
          if (product) forgetInstalledVersion(product.key);
        }
        return result.value as InstallationState;
      }
      if (result.ok || result.error.code !== "rate_limited" || attempt >= INSTALL_CHECK_RETRIES) return "unknown";
    } catch {
      return "unknown";
    }
    await wait(INSTALL_CHECK_RETRY_MS);
  }
}

export async function checkAllProducts(bundleIds: readonly string[]): Promise<Record<string, InstallationState>> {
  const states = await Promise.all(bundleIds.map((id) => checkInstallationStatus(id)));
  const record: Record<string, InstallationState> = {};
  bundleIds.forEach((id, i) => {
    record[id] = states[i] ?? "unknown";
  });
  return record;
}

export function countRunningProducts(health: HealthRecord): number {
  return PRODUCTS.filter((p) => p.bridgePort != null && health[p.key] !== "unreachable").length;
}

export function resolveRuntimeStatus(
  installation: InstallationState | string | null | undefined,
  health: HealthState | string | null | undefined,
  hasBridgePort: boolean,
): RuntimeStatus {
  if (installation === "installed") {
    return hasBridgePort && (health === "healthy" || health === "warning") ? "running" : "installed";
  }
  if (installation === "not-installed") return "not-installed";
  return "checking";
}

export function runningProductKeys(
  installationOf: (product: Product) => InstallationState | string | null | undefined,
  health: HealthRecord,
): Set<ProductKey> {
  const keys = new Set<ProductKey>();
  for (const p of PRODUCTS) {
    if (resolveRuntimeStatus(installationOf(p), health[p.key], p.bridgePort != null) === "running") keys.add(p.key);
  }
  return keys;
}
