import { describe, expect, it, vi } from "vitest";
import { buildLauncherCommands } from "./commands";
import { filterPaletteEntries } from "./filter";

const entries = buildLauncherCommands({ navigate: () => undefined, openHelp: () => undefined });
const labels = (text: string) => filterPaletteEntries(text, entries).entries.map((e) => e.label);

describe("buildLauncherCommands", () => {
  it("lists the products in catalogue order, then the pages, help and sign out", () => {
    expect(entries.map((e) => [e.id, e.label, e.hint, e.mode])).toEqual([
      ["open-kessary", "Open Kessary", "Product", "commands"],
      ["open-sorrin", "Open Sorrin", "Product", "commands"],
      ["open-brisel", "Open Brisel", "Product", "commands"],
      ["open-drume", "Open Drume", "Product", "commands"],
      ["home", "Home", "Launcher", "commands"],
      ["whats-new", "What's new", "Launcher", "commands"],
      ["settings", "Settings", "Launcher", "commands"],
      ["help", "Help", "Launcher", "commands"],
      ["sign-out", "Sign out", "Account", "commands"],
    ]);
  });

  it("opens an installed product's scheme, offers to install one that is not, and navigates to the pages", async () => {
    const invoke = vi.fn(async (cmd: string, args?: unknown) =>
      cmd === "is_installed" ? (String((args as { bundleId?: string })?.bundleId).endsWith("drume") ? "installed" : "not-installed") : null,
    );
    window.__CORVANE__ = { invoke };
    const navigate = vi.fn();
    const openHelp = vi.fn();
    const offerInstall = vi.fn();
    const byId = Object.fromEntries(buildLauncherCommands({ navigate, openHelp, offerInstall }).map((e) => [e.id, e]));
    byId["open-drume"]!.onRun();
    await vi.waitFor(() => expect(invoke).toHaveBeenCalledWith("open_product_url", { url: "corvane-drume://" }));
    byId["open-kessary"]!.onRun();
    await vi.waitFor(() => expect(offerInstall).toHaveBeenCalledWith(expect.objectContaining({ key: "kessary" })));
    byId["sign-out"]!.onRun();
    byId["whats-new"]!.onRun();
    byId["help"]!.onRun();
    expect(invoke.mock.calls.map(([cmd]) => cmd)).toEqual(["is_installed", "open_product_url", "is_installed", "sign_out"]);
    expect(navigate).toHaveBeenCalledWith("/whats-new");
    expect(openHelp).toHaveBeenCalledOnce();
  });
});

describe("filterPaletteEntries", () => {
  it.each([
    ["", null, entries.map((e) => e.label), "No commands match."],
    ["@", "symbols", [], "No symbols match."],
    [">set", "commands", ["Settings"], "No commands match."],
    // The blank after the prefix is searched for too, and no label has " set".
    ["> set", "commands", [], "No commands match."],
    ["launcher", null, ["Home", "What's new", "Settings", "Help"], "No commands match."],
    ["LAUNCHER", null, ["Home", "What's new", "Settings", "Help"], "No commands match."],
    ["?", "help", [], null],
    ["?open", "help", [], null],
    [">", "commands", entries.map((e) => e.label), "No commands match."],
    ["product", null, ["Open Kessary", "Open Sorrin", "Open Brisel", "Open Drume"], "No commands match."],
    ["zzz", null, [], "No commands match."],
  ])("%j: mode %s", (text, mode, shown, empty) => {
    const result = filterPaletteEntries(text, entries);
    expect(result.mode).toBe(mode);
    expect(result.entries.map((e) => e.label)).toEqual(shown);
    expect(result.emptyText).toBe(empty);
  });

  it("keeps the rest after a prefix verbatim and matches hints as well as labels", () => {
    expect(filterPaletteEntries(">  ", entries).search).toBe("  ");
    expect(labels("account")).toEqual(["Sign out"]);
    expect(labels("@settings")).toEqual([]);
  });
});
