import { useCallback, useMemo, useState } from "react";
import type { Product } from "@corvane/app-runtime";
import { InstallDialog } from "../install";
import { useSession } from "../session";
import { CommandPalette } from "./CommandPalette";
import { buildLauncherCommands, type LauncherCommandActions } from "./commands";

export interface LauncherPaletteProps extends LauncherCommandActions {
  open: boolean;
  onOpenChange: (open: boolean) => void;
}

/**
 * The launcher's palette: its entries follow the session, so "Sign out" is
 * offered only to a signed-in user; "Open" of a product that is not installed
 * offers to install it, in the same dialog as the product's card.
 */
export function LauncherPalette({ open, onOpenChange, navigate, openHelp }: LauncherPaletteProps) {
  const session = useSession();
  const signedIn = session.status === "signed-in";
  const [installing, setInstalling] = useState<Product | null>(null);
  const entries = useMemo(
    () => buildLauncherCommands({ navigate, openHelp, signedIn, offerInstall: setInstalling }),
    [navigate, openHelp, signedIn],
  );
  const onInstallOpenChange = useCallback((next: boolean) => {
    if (!next) setInstalling(null);
  }, []);
  return (
    <>
      <CommandPalette open={open} onOpenChange={onOpenChange} entries={entries} placeholder="Open a product or run a command…" />
      <InstallDialog product={installing} onOpenChange={onInstallOpenChange} />
    </>
  );
}
