import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";

vi.mock("../external", () => ({
  buildUpdateMap: () => ({}),
  getCadence: () => "launch",
  getChannelMap: () => ({ kessary: "stable", sorrin: "stable", brisel: "stable", drume: "stable" }),
  loadLatestVersions: async () => ({}),
  setCadence: () => {},
  setChannel: () => {},
  UpdateDialog: () => null,
  classifyFailure: (text: string) => ({ failure: "network", message: text }),
}));

import { readAutostartEnabled, writeAutostartEnabled } from "./autostart";
import { GeneralTab } from "./GeneralTab";

type Invoke = (cmd: string, args?: unknown) => Promise<unknown>;
function shell(invoke: Invoke) {
  window.__CORVANE__ = { invoke: vi.fn(invoke) };
  return window.__CORVANE__.invoke as ReturnType<typeof vi.fn>;
}

describe("launch at login", () => {
  it("answers false without a shell, or when the plug-in rejects", async () => {
    expect(await readAutostartEnabled()).toBe(false);
    expect(await writeAutostartEnabled(true)).toBe(false);
    shell(async () => {
      throw new Error("autostart: cannot write the entry");
    });
    expect(await readAutostartEnabled()).toBe(false);
    expect(await writeAutostartEnabled(true)).toBe(false);
  });

  it("a refused switch-on leaves the switch off", async () => {
    let refuse!: (e: Error) => void;
    const invoke = shell((cmd) => {
      if (cmd === "plugin:autostart|is_enabled") return Promise.resolve(false);
      if (cmd === "plugin:autostart|enable") return new Promise((_, reject) => (refuse = reject));
      return Promise.resolve(null);
    });
    render(<GeneralTab />);
    const login = screen.getByRole("switch", { name: "Launch Corvane on login" });
    await waitFor(() => expect(invoke).toHaveBeenCalledWith("plugin:autostart|is_enabled"));
    await userEvent.click(login);
    expect(login.getAttribute("aria-checked")).toBe("true");
    await act(async () => refuse(new Error("autostart: cannot write the entry")));
    await waitFor(() => expect(login.getAttribute("aria-checked")).toBe("false"));
  });

  it("a switch-off that the plug-in accepts stays off", async () => {
    const invoke = shell(async (cmd) => (cmd === "plugin:autostart|is_enabled" ? true : null));
    render(<GeneralTab />);
    const login = screen.getByRole("switch", { name: "Launch Corvane on login" });
    await waitFor(() => expect(login.getAttribute("aria-checked")).toBe("true"));
    await userEvent.click(login);
    await waitFor(() => expect(invoke).toHaveBeenCalledWith("plugin:autostart|disable"));
    expect(login.getAttribute("aria-checked")).toBe("false");
  });
});
