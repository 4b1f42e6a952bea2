import { openProductUrl, PRODUCTS, signOut } from "@corvane/app-runtime";
import type { PaletteEntry } from "./filter";

export interface LauncherCommandActions {
  navigate: (to: string) => void;
  openHelp: () => void;
  /** Whether someone is signed in: only then is "Sign out" offered. */
  signedIn?: boolean;
}

/** The launcher's palette entries: the products, its pages, help, and sign out when signed in. */
export function buildLauncherCommands({ navigate, openHelp, signedIn = true }: LauncherCommandActions): PaletteEntry[] {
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
    ...(signedIn ? [{ id: "sign-out", label: "Sign out", hint: "Account", mode: "commands" as const, onRun: () => void signOut() }] : []),
  ];
}
