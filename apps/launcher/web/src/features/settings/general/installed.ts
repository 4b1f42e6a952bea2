import { checkInstallationStatus, PRODUCTS, type InstallationState, type ProductKey } from "@corvane/app-runtime";

/** The installation state of every catalogue product, asked in parallel. */
export async function installationMap(): Promise<Record<ProductKey, InstallationState>> {
  const states = await Promise.all(PRODUCTS.map((p) => checkInstallationStatus(p.bundleId)));
  const map = {} as Record<ProductKey, InstallationState>;
  PRODUCTS.forEach((p, i) => {
    map[p.key] = states[i] ?? "unknown";
  });
  return map;
}

/** The keys of the installed products, in catalogue order. */
export async function installedKeys(): Promise<ProductKey[]> {
  const map = await installationMap();
  return PRODUCTS.filter((p) => map[p.key] === "installed").map((p) => p.key);
}
