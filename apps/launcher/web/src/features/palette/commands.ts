import { openProductUrl, PRODUCTS, signOut } from "@corvane/app-runtime";
import type { PaletteEntry } from "./filter";

export interface LauncherCommandActions {
  navigate: (to: string) => void;
  openHelp: () => void;
}

/** The launcher's palette entries: the products, its pages, help, sign out. */
export function buildLauncherCommands({ navigate, openHelp }: LauncherCommandActions): PaletteEntry[] {
  const products: PaletteEntry[] = PRODUCTS.map((product) => ({
    id: `open-${product.key}`,
    label: `Open ${product.name}`,
    hint: "Product",
    mode: "commands",
    // No install check: the system is told to open the scheme, whatever is installed.
    onRun: () => void openProductUrl(`${product.scheme}://`),
  }));
  return [
    ...products,
    { id: "home", label: "Home", hint: "Launcher", mode: "commands", onRun: () => navigate("/") },
    { id: "whats-new", label: "What's new", hint: "Launcher", mode: "commands", onRun: () => navigate("/whats-new") },
    { id: "settings", label: "Settings", hint: "Launcher", mode: "commands", onRun: () => navigate("/settings") },
    { id: "help", label: "Help", hint: "Launcher", mode: "commands", onRun: openHelp },
    { id: "sign-out", label: "Sign out", hint: "Account", mode: "commands", onRun: () => void signOut() },
  ];
}
