import { useMemo } from "react";
import { useSession } from "../session";
import { CommandPalette } from "./CommandPalette";
import { buildLauncherCommands, type LauncherCommandActions } from "./commands";

export interface LauncherPaletteProps extends LauncherCommandActions {
  open: boolean;
  onOpenChange: (open: boolean) => void;
}

/** The launcher's palette: its entries follow the session, so "Sign out" is offered only to a signed-in user. */
export function LauncherPalette({ open, onOpenChange, navigate, openHelp }: LauncherPaletteProps) {
  const session = useSession();
  const signedIn = session.status === "signed-in";
  const entries = useMemo(() => buildLauncherCommands({ navigate, openHelp, signedIn }), [navigate, openHelp, signedIn]);
  return <CommandPalette open={open} onOpenChange={onOpenChange} entries={entries} placeholder="Open a product or run a command…" />;
}
