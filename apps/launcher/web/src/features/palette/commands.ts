import { checkInstallationStatus, openProductUrl, PRODUCTS, signOut, type Product } from "@corvane/app-runtime";
import type { PaletteEntry } from "./filter";

export interface LauncherCommandActions {
  navigate: (to: string) => void;
  openHelp: () => void;
  /** Whether someone is signed in: only then is "Sign out" offered. */
  signedIn?: boolean;
  /** Offers to install a product that is not installed, as its card does. */
  offerInstall?: (product: Product) => void;
}

/**
 * "Open <name>": as the product's card, the installed product opens, one that is
 * not installed is offered for installation (the desktop knows no scheme of a
 * product that is not there, and would open nothing and say nothing).
 */
export async function openOrOfferInstall(product: Product, offerInstall?: (product: Product) => void): Promise<void> {
  const state = await checkInstallationStatus(product.bundleId);
  if (state === "not-installed" && offerInstall) offerInstall(product);
  else if (state !== "not-installed") await openProductUrl(`${product.scheme}://`);
}

/** The launcher's palette entries: the products, its pages, help, and sign out when signed in. */
export function buildLauncherCommands({ navigate, openHelp, signedIn = true, offerInstall }: LauncherCommandActions): PaletteEntry[] {
  const products: PaletteEntry[] = PRODUCTS.map((product) => ({
    id: `open-${product.key}`,
    label: `Open ${product.name}`,
    hint: "Product",
    mode: "commands",
    onRun: () => void openOrOfferInstall(product, offerInstall),
  }));
  return [
    ...products,
    { id: "home", label: "Home", hint: "Launcher", mode: "commands", onRun: () => navigate("/") },
    { id: "whats-new", label: "What's new", hint: "Launcher", mode: "commands", onRun: () => navigate("/whats-new") },
    { id: "settings", label: "Settings", hint: "Launcher", mode: "commands", onRun: () => navigate("/settings") },
    { id: "help", label: "Help", hint: "Launcher", mode: "commands", onRun: openHelp },
    ...(signedIn ? [{ id: "sign-out", label: "Sign out", hint: "Account", mode: "commands" as const, onRun: () => void signOut() }] : []),
  ];
}
