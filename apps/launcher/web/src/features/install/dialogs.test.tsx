import { describe, expect, it, vi } from "vitest";
import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { PRODUCTS, type Product } from "@corvane/app-runtime";
import { InstallDialog } from "./InstallDialog";
import { createInstaller, type InstallDeps, type InstallFunction, type InstallOptions } from "./pipeline";
import type { InstallStage } from "./stages";
import { summaryLines, UpdateDialog } from "./UpdateDialog";

const [kessary, sorrin, brisel] = PRODUCTS as [Product, Product, Product, Product];

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

/** An install function whose runs the test ends by hand. */
function manualInstall() {
  const runs: { key: string; options: InstallOptions; finish: (stage: InstallStage) => void }[] = [];
  const install: InstallFunction = (product, options = {}) => {
    const d = deferred<InstallStage>();
    options.onStage?.({ kind: "discover" });
    runs.push({
      key: product.key,
      options,
      finish: (stage) => {
        options.onStage?.(stage);
        d.resolve(stage);
      },
    });
    return d.promise;
  };
  return { install, runs };
}

describe("summaryLines", () => {
  const failed: InstallStage = { kind: "failed", failure: "checksum-mismatch", message: "x" };
  it.each([
    [
      "three with the second failing",
      [
        { key: "kessary", name: "Kessary", outcome: "updated", stage: { kind: "done" } },
        { key: "sorrin", name: "Sorrin", outcome: "failed", stage: failed },
        { key: "brisel", name: "Brisel", outcome: "updated", stage: { kind: "done" } },
      ],
      [],
      ["Updated Kessary, Brisel", "Integrity check failed — Sorrin"],
    ],
    ["a failure without a failed stage", [{ key: "drume", name: "Drume", outcome: "failed", stage: { kind: "install" } }], [], ["Failed — Drume"]],
    ["an installer that did not finish", [{ key: "drume", name: "Drume", outcome: "failed", stage: { kind: "failed", failure: "unfinished", message: "x" } }], [], ["Installation not finished — Drume"]],
    ["deferred only", [], ["Brisel", "Drume"], ["Deferred Brisel, Drume — will re-surface on the next check."]],
    ["nothing", [], [], ["Nothing to update."]],
  ] as const)("%s", (_, results, deferredKeys, expected) => {
    expect(summaryLines(results as never, deferredKeys).map((l) => l.text)).toEqual(expected);
  });
});

describe("UpdateDialog", () => {
  const base = { versions: { kessary: "0.2.0", brisel: "0.3.0" }, releaseNotes: {}, onOpenChange: () => undefined, channelOf: () => "stable" as const };

  it("closing forgets the queue: the same product queued again runs again; a closed run still reports", async () => {
    const { install, runs } = manualInstall();
    const onUpdated = vi.fn();
    const view = render(<UpdateDialog {...base} queue={[brisel]} running={new Set()} install={install} onUpdated={onUpdated} />);
    expect(screen.getByRole("dialog", { name: "Update Brisel to 0.3.0" })).toBeTruthy();
    expect(runs.map((r) => r.key)).toEqual(["brisel"]);
    view.rerender(<UpdateDialog {...base} queue={null} running={new Set()} install={install} onUpdated={onUpdated} />);
    expect(screen.queryByRole("dialog")).toBeNull();
    await act(async () => runs[0]!.finish({ kind: "done" }));
    expect(onUpdated).toHaveBeenCalledTimes(1);
    view.rerender(<UpdateDialog {...base} queue={[brisel]} running={new Set()} install={install} onUpdated={onUpdated} />);
    expect(runs.map((r) => r.key)).toEqual(["brisel", "brisel"]);
    expect(screen.getByTestId("update-running").textContent).toContain("Updating Brisel");
  });

  it("a new array with the same keys is the same queue", () => {
    const { install, runs } = manualInstall();
    const view = render(<UpdateDialog {...base} queue={[kessary, brisel]} running={new Set()} install={install} />);
    view.rerender(<UpdateDialog {...base} queue={[kessary, brisel]} running={new Set()} install={install} />);
    expect(runs).toHaveLength(1);
    expect(screen.getByRole("dialog", { name: "Update all" }).textContent).toContain("Updating Kessary (1 of 2)");
  });

  it("confirm includes the running product with its stored channel and reopens it; defer leaves it out", async () => {
    const user = userEvent.setup();
    const { install, runs } = manualInstall();
    const channelOf = (key: string) => (key === "brisel" ? ("beta" as const) : ("stable" as const));
    const view = render(<UpdateDialog {...base} channelOf={channelOf} queue={[kessary, brisel]} running={new Set(["brisel"])} install={install} />);
    const question = screen.getByRole("alertdialog", { name: "Update all" });
    expect(question.textContent).toContain("Brisel is open. It will close, update, and reopen.");
    // On the choice that closes nothing.
    expect(document.activeElement?.textContent).toBe("Update the others only");
    await user.click(screen.getByRole("button", { name: "Restart & update" }));
    expect(runs.map((r) => [r.key, r.options.channel, r.options.launchOnDone])).toEqual([["kessary", "stable", false]]);
    await act(async () => runs[0]!.finish({ kind: "done" }));
    expect(runs.map((r) => [r.key, r.options.channel, r.options.launchOnDone])).toEqual([
      ["kessary", "stable", false],
      ["brisel", "beta", true],
    ]);
    await act(async () => runs[1]!.finish({ kind: "failed", failure: "av-quarantine", message: "gone", signed: true }));
    expect(screen.getByTestId("update-summary").textContent).toBe("Updated KessaryBlocked by antivirus — Brisel");

    view.rerender(<UpdateDialog {...base} queue={null} running={new Set()} install={install} />);
    view.rerender(<UpdateDialog {...base} queue={[kessary, sorrin, brisel]} running={new Set(["brisel"])} install={install} />);
    await user.click(screen.getByRole("button", { name: "Update the others only" }));
    expect(runs.slice(2).map((r) => r.key)).toEqual(["kessary"]);
  });

  it("shows a failed item's title with the antivirus advice while the queue goes on", async () => {
    const { install, runs } = manualInstall();
    render(<UpdateDialog {...base} queue={[kessary, brisel]} running={new Set()} install={install} />);
    act(() => runs[0]!.options.onStage?.({ kind: "failed", failure: "av-quarantine", message: "gone" }));
    expect(screen.getByRole("alert").textContent).toBe(
      "Blocked by antivirus — Your antivirus removed the installer before it could run. Add an exception and retry.",
    );
    expect(screen.queryByTestId("install-stepper")).toBeNull();
  });
});

describe("InstallDialog", () => {
  const artifact = { url: "https://downloads.corvane.ai/stable/b.deb", filename: "b.deb", sha256: "ab".repeat(32), size: 10, signed: true };

  it("reopened during a run joins it and reports the install once", async () => {
    const download = deferred<{ ok: true; value: string }>();
    const deps: InstallDeps = {
      findArtifact: async () => artifact,
      subscribeProgress: async () => () => undefined,
      downloadArtifact: vi.fn(() => download.promise),
      verifyChecksum: async () => ({ ok: true, value: null }),
      runInstaller: async () => ({ ok: true, value: null }),
      openProductUrl: vi.fn(async () => ({ ok: true as const, value: null })),
      readProxyConfig: () => null,
    };
    const install = createInstaller(deps);
    const onInstalled = vi.fn();
    const props = { onOpenChange: () => undefined, onInstalled, install };
    const view = render(<InstallDialog {...props} product={brisel} />);
    await act(() => vi.waitFor(() => expect(deps.downloadArtifact).toHaveBeenCalled()));
    view.rerender(<InstallDialog {...props} product={null} />);
    view.rerender(<InstallDialog {...props} product={brisel} />);
    expect(screen.getByRole("dialog", { name: "Install Brisel" }).getAttribute("data-stage")).toBe("download");
    await act(async () => download.resolve({ ok: true, value: "/tmp/b.deb" }));
    await vi.waitFor(() => expect(screen.getByRole("dialog", { name: "Brisel installed" })).toBeTruthy());
    expect(deps.downloadArtifact).toHaveBeenCalledTimes(1);
    expect(deps.openProductUrl).toHaveBeenCalledTimes(1);
    expect(onInstalled).toHaveBeenCalledTimes(1);
    expect(screen.getByRole("button", { name: "Done" })).toBeTruthy();
  });
});
