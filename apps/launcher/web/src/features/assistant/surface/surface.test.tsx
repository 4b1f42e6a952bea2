import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { MutationResult } from "../schemas";
import { entry, settingsWith } from "./fixtures";
import {
  canSaveProvider,
  configureInput,
  governanceCells,
  laneOf,
  operationOptions,
  selectedProviderId,
} from "./model";
import { OrvelSettingsSurface } from "./OrvelSettingsSurface";
import { OrganizationControls } from "./OrganizationControls";
import type { AISettingsClient } from "../client";

const none = { credential: "", model: "", endpoint: "", deployment: "" };

describe("save enablement", () => {
  const cred = (id: string, present: boolean) => entry(`provider.${id}.credential`, present ? "present" : "absent");
  it.each([
    ["local", [entry("provider.active", "local")], [], none, true],
    ["local, provider.active read-only", [entry("provider.active", "local", { writable: false })], [], none, false],
    ["openai with a stored key, nothing typed", [cred("openai", true)], [{ id: "openai", active: false }], none, true],
    ["openai without a stored key", [cred("openai", false)], [{ id: "openai", active: false }], none, false],
    ["openai without a stored key, key typed", [cred("openai", false)], [{ id: "openai", active: false }], { ...none, credential: "sk" }, true],
    ["anthropic with a locked model", [cred("anthropic", true), entry("provider.anthropic.model", null, { writable: false })], [{ id: "anthropic", active: false }], none, false],
    ["openai-compatible without endpoint", [], [{ id: "openai-compatible", active: false, model: "m" }], none, false],
    ["openai-compatible with summary and model", [], [{ id: "openai-compatible", active: false, model: "m", endpointSummary: "Private https target" }], none, true],
    ["openai-compatible with typed endpoint, no model", [], [{ id: "openai-compatible", active: false }], { ...none, endpoint: "https://x" }, false],
    ["openai-compatible needs no key", [], [{ id: "openai-compatible", active: false }], { ...none, endpoint: "https://x", model: "m" }, true],
    ["azure without deployment", [cred("azure", true)], [{ id: "azure", active: false, endpointSummary: "s" }], none, false],
    ["azure complete", [cred("azure", true)], [{ id: "azure", active: false, endpointSummary: "s", deployment: "d" }], none, true],
    ["azure without key", [cred("azure", false)], [{ id: "azure", active: false, endpointSummary: "s", deployment: "d" }], none, false],
  ])("%s", (name, entries, providers, texts, expected) => {
    const id = name.split(/[ ,]/)[0]!;
    expect(canSaveProvider(settingsWith(entries, { providers }), id, texts)).toBe(expected);
  });

  it("builds the configure request from the typed texts only", () => {
    expect(configureInput("local", { ...none, model: " tiny " }, "in-network")).toEqual({ provider: "local", model: "tiny" });
    expect(configureInput("azure", { credential: " k ", model: "ignored", endpoint: " https://a ", deployment: " d " }, "cloud")).toEqual({
      provider: "azure", apiKey: "k", endpoint: "https://a", locus: "cloud", deployment: "d",
    });
    expect(configureInput("openai", none, "cloud")).toEqual({ provider: "openai" });
  });

  it("ollama and an absent value count as on-device", () => {
    expect(selectedProviderId(settingsWith([entry("provider.active", "ollama")]))).toBe("local");
    expect(selectedProviderId(settingsWith([]))).toBe("local");
    expect(laneOf("ollama").id).toBe("on-device");
    expect(laneOf("gemini").id).toBe("api");
  });
});

describe("operations options", () => {
  it.each([
    ["the current value joins the fixed choices in order", [1, 3, 5, 10], 7, entry("k", 7), [1, 3, 5, 7, 10]],
    ["a range trims both ends", [30, 120, 300, 600, 1800], 600, entry("k", 600, { allowedRange: { minimum: 60, maximum: 600 } }), [120, 300, 600]],
    ["allowed values filter", [0, 1, 2, 3, 4], 1, entry("k", 1, { allowedValues: [1, 3] }), [1, 3]],
    ["an empty allowed list does not filter", [0, 7], 7, entry("k", 7, { allowedValues: [] }), [0, 7]],
    ["no repeats", [1, 3], 3, undefined, [1, 3]],
  ])("%s", (_n, choices, current, e, expected) => {
    expect(operationOptions(choices, current, e)).toEqual(expected);
  });
});

describe("governance", () => {
  it("standalone with no device status reads Local; one protected input", () => {
    const s = settingsWith([entry("a", 1, {}, { provenance: { kind: "environment", sourceReference: "env" } })]);
    expect(governanceCells(s, "account.corvane.ai")).toEqual([
      { label: "Authority", value: "This device", detail: "Standalone configuration" },
      { label: "Policy state", value: "Local only", detail: "No remote revision" },
      { label: "Device", value: "Local", detail: "Not applicable" },
      { label: "Local custody", value: "1 protected input", detail: "Secrets and private targets stay here" },
    ]);
  });

  it("managed by the account with a verified signature", () => {
    const s = settingsWith([entry("x", 1, {}, { effectiveScope: "organization" }), entry("y", 1, {}, { effectiveScope: "organization" })], {
      policy: { present: true, invalid: false, managementMode: "managed", issuer: "account.corvane.ai", freshness: "offline-grace", revision: 12, signature: "verified" },
    });
    expect(governanceCells(s, "account.corvane.ai").map((c) => [c.value, c.detail])).toEqual([
      ["Corvane account", "2 organization controls"],
      ["Offline grace", "Signed revision 12"],
      ["Not enrolled", "Signature verified"],
      ["No OS inputs", "Secrets and private targets stay here"],
    ]);
  });
});

function surface(settings = settingsWith([entry("provider.active", "local")]), handlers: Record<string, unknown> = {}) {
  const onRefresh = vi.fn(async () => undefined);
  render(<OrvelSettingsSurface settings={settings} loading={false} error={null} onRefresh={onRefresh} {...handlers} />);
  return { onRefresh };
}

describe("the provider section", () => {
  it("ollama selects the On-device lane; lanes without an allowed provider are disabled", () => {
    surface(settingsWith([entry("provider.active", "ollama", { allowedValues: ["local"] })]));
    expect(screen.getByRole("button", { name: /On-device/ }).getAttribute("aria-pressed")).toBe("true");
    for (const lane of ["Network", "Cloud", "API"]) expect((screen.getByRole("button", { name: new RegExp(`^${lane}`) }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("a provider change clears a typed key; the field never autocompletes", () => {
    const settings = settingsWith([entry("provider.active", "openai"), entry("provider.openai.credential", "absent")], {
      providers: [{ id: "openai", active: true }, { id: "anthropic", active: false }],
    });
    surface(settings);
    const key = screen.getByLabelText("Credential") as HTMLInputElement;
    expect(key.type).toBe("password");
    expect(key.getAttribute("autocomplete")).toBe("new-password");
    fireEvent.change(key, { target: { value: "sk-typed" } });
    expect((screen.getByRole("button", { name: "Configure & use" }) as HTMLButtonElement).disabled).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "Anthropic" }));
    fireEvent.click(screen.getByRole("button", { name: "OpenAI" }));
    expect((screen.getByLabelText("Credential") as HTMLInputElement).value).toBe("");
  });

  it("a successful save sends the key once, reads the settings again and clears the field", async () => {
    const onConfigureProvider = vi.fn(async (): Promise<MutationResult> => ({ success: true, message: "Provider updated." }));
    const settings = settingsWith([entry("provider.active", "openai"), entry("provider.openai.credential", "present")], {
      providers: [{ id: "openai", active: true, configured: true }],
    });
    const { onRefresh } = surface(settings, { onConfigureProvider });
    const key = screen.getByLabelText("Replace credential") as HTMLInputElement;
    fireEvent.change(key, { target: { value: " sk-new " } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Save & use" })));
    expect(onConfigureProvider).toHaveBeenCalledWith({ provider: "openai", apiKey: "sk-new" });
    expect(onRefresh).toHaveBeenCalledTimes(1);
    expect(key.value).toBe("");
    expect(screen.getByText("Provider updated.")).toBeTruthy();
  });

  it("autonomy without allowed values disables every level", () => {
    surface(settingsWith([entry("provider.active", "local"), entry("agent.maxAutonomy", "advisory")]));
    const radios = screen.getAllByRole("radio") as HTMLInputElement[];
    expect(radios.map((r) => r.disabled)).toEqual([true, true, true]);
    expect(radios[0]!.checked).toBe(true);
  });
});

describe("the frame", () => {
  it("an unreachable Bridge shows the unavailable panel with Try again", () => {
    const onRefresh = vi.fn();
    render(<OrvelSettingsSurface settings={null} loading={false} error="Can't reach the Bridge" onRefresh={onRefresh} />);
    expect(screen.getByRole("alert").textContent).toContain("Orvel settings are unavailable");
    expect(screen.getByText("Can't reach the Bridge")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(onRefresh).toHaveBeenCalled();
  });

  it("Escape goes back unless typed in a field or already handled", () => {
    const onReturnToOrvel = vi.fn();
    render(<OrvelSettingsSurface settings={settingsWith([entry("provider.active", "local")])} loading={false} error={null} onRefresh={vi.fn()} onReturnToOrvel={onReturnToOrvel} />);
    fireEvent.keyDown(screen.getByLabelText("On-device model"), { key: "Escape" });
    expect(onReturnToOrvel).not.toHaveBeenCalled();
    const handled = new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
    handled.preventDefault();
    window.dispatchEvent(handled);
    expect(onReturnToOrvel).not.toHaveBeenCalled();
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(onReturnToOrvel).toHaveBeenCalledTimes(1);
  });
});

function fakeClient(over: Partial<Record<keyof AISettingsClient, unknown>>): AISettingsClient {
  return over as unknown as AISettingsClient;
}

describe("organization controls", () => {
  const signedIn = { status: "signed-in" as const, session: { access_token: "tok", user: { email: "a@b" } } };

  it.each([
    ["standalone", { featureEnabled: false, managementMode: "standalone", enrolled: false }, signedIn, "Standalone by default"],
    ["signed out", { featureEnabled: true, managementMode: "managed", enrolled: false }, { status: "signed-out" as const }, "Sign in to Corvane to connect this device to an organization."],
    ["enrolled, pending", { featureEnabled: true, managementMode: "managed", enrolled: true, deviceStatus: "pending", policyFreshness: "offline-grace" }, signedIn, "Pending · Policy pending · offline grace"],
  ])("%s", async (_n, status, session, text) => {
    const client = fakeClient({ getAdminStatus: async () => ({ success: true, data: status }) });
    render(<OrganizationControls client={client} session={session} accountBaseUrl="https://account.corvane.ai" />);
    await screen.findByText(text);
  });

  it("connecting: the first organization is chosen; the pending answer is explained", async () => {
    const enrollAdmin = vi.fn(async () => ({ success: true, data: { featureEnabled: true, managementMode: "managed", enrolled: true, deviceStatus: "pending" } }));
    const onSettingsChanged = vi.fn();
    const client = fakeClient({
      getAdminStatus: async () => ({ success: true, data: { featureEnabled: true, managementMode: "managed", enrolled: false } }),
      listAdminOrganizations: async () => ({ success: true, data: [{ id: "o1", name: "Ward", slug: "ward", role: "admin" }, { id: "o2", name: "Lab", slug: "lab", role: "member" }] }),
      enrollAdmin,
    });
    render(<OrganizationControls client={client} session={signedIn} accountBaseUrl="https://account.corvane.ai" onSettingsChanged={onSettingsChanged} />);
    await screen.findAllByText("Ward · admin");
    fireEvent.change(screen.getByLabelText("Device name"), { target: { value: "  Desk  " } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Connect device" })));
    expect(enrollAdmin).toHaveBeenCalledWith("o1", "Desk", "tok");
    await screen.findByText("Enrollment sent. A Orvel administrator must approve this device.");
    expect(onSettingsChanged).toHaveBeenCalled();
  });

  it("a failed status read shows the Bridge's message under the placeholder", async () => {
    const client = fakeClient({ getAdminStatus: async () => ({ success: false, error: { code: "NETWORK_ERROR", message: "Can't reach the Bridge" } }) });
    render(<OrganizationControls client={client} session={signedIn} accountBaseUrl="https://account.corvane.ai" />);
    await waitFor(() => expect(screen.getByText("Can't reach the Bridge")).toBeTruthy());
    expect(screen.getByRole("status", { name: "Loading organization status" })).toBeTruthy();
  });
});
