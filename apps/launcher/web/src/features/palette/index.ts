export { CommandPalette, type CommandPaletteProps } from "./CommandPalette";
export { buildLauncherCommands, type LauncherCommandActions } from "./commands";
export { filterPaletteEntries, PALETTE_PREFIXES, type PaletteEntry, type PaletteMode, type PaletteFilter } from "./filter";
export { LauncherPalette, type LauncherPaletteProps } from "./LauncherPalette";
