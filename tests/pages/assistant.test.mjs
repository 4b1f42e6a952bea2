// The assistant settings surface (Settings > AI) against the project's own
// Bridge on port 5000, and a scripted stand-in for the states that Bridge does
// not produce (managed policy, hosted inference, organizations). The pages are
// served without the production policy and the browser's cross-origin checks
// are off (the Bridge sends no CORS headers); the last suite keeps the policy.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { expectNoA11yViolations, openPage, repoRoot, screenshot, startSuite, until } from "./harness.mjs";
import { startScriptedBridge } from "../../tools/standin/scripted-bridge.mjs";

const BRIDGE_BIN = process.env.CORVANE_BRIDGE_BIN ?? join(repoRoot, "build/bin/Corvane.Bridge");
const storage = { "launcher:update:cadence": "manual", "corvane:launcher:first-visit-seen": "1" };
const signedIn = { answers: { get_session: { value: { access_token: "page-test-token", expires_at: 4102444800, user: { id: "u1", email: "ada@example.test" } } } } };
const allowOrigins = ["http://localhost:5000"];
const refused = (p) => p.filter((m) => !/Failed to load resource/.test(m));

async function startRealBridge(port) {
  const child = spawn(BRIDGE_BIN, [], { env: { ...process.env, CORVANE_BRIDGE_PORT: String(port) }, stdio: "ignore" });
  const healthy = () => fetch(`http://localhost:${port}/api/health`).then((r) => r.ok, () => false); // not listening yet
  try {
    await until(healthy, { message: "the Bridge to become ready" });
  } catch (e) {
    child.kill("SIGKILL");
    throw e;
  }
  return child;
}

async function bridgeJson(path, init) {
  const r = await fetch(`http://localhost:5000${path}`, init);
  return r.json();
}

/** Opens "/" and steps to the AI tab, so there is a page to go back to. */
async function openAiTab(suite, shell = signedIn) {
  const opened = await openPage(suite, "/", { storage, shell, allowOrigins });
  await opened.page.evaluate(() => {
    history.pushState(null, "", "/settings?tab=ai");
    window.dispatchEvent(new Event("corvane:navigate"));
  });
  await opened.page.getByTestId("settings-ai-tab").waitFor();
  return opened;
}

const path = (page) => page.evaluate(() => location.pathname + location.search);

describe("Settings > AI against the Bridge", { skip: !existsSync(BRIDGE_BIN) && `no Bridge at ${BRIDGE_BIN}` }, () => {
  let suite;
  let bridge;
  before(async () => {
    bridge = await startRealBridge(5000);
    suite = await startSuite({ policy: false, browserArgs: ["--disable-web-security"] });
  });
  after(async () => {
    bridge?.kill("SIGTERM");
    await suite?.close();
  });

  test("shows the effective settings; Escape steps back only when nobody else took it", async () => {
    const { page, problems, close } = await openAiTab(suite);
    await page.getByRole("heading", { name: "Orvel settings" }).waitFor();
    await page.getByRole("button", { name: /^On-device/ }).and(page.locator("[aria-pressed=true]")).waitFor();
    await page.getByText("Standalone by default").waitFor();
    await expectNoA11yViolations(page, "AI tab");
    await screenshot(page, "assistant-settings");

    // In a text field Escape belongs to the field.
    await page.getByLabel("On-device model").focus();
    await page.keyboard.press("Escape");
    assert.equal(await path(page), "/settings?tab=ai");
    // An Escape another handler already took (a list box closing, a dialog) stays there.
    await page.getByRole("combobox", { name: "Maximum steps" }).click();
    await page.getByRole("listbox").waitFor();
    await page.keyboard.press("Escape");
    await page.getByRole("listbox").waitFor({ state: "detached" });
    assert.equal(await path(page), "/settings?tab=ai");
    await page.evaluate(() => {
      const e = new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
      e.preventDefault();
      document.body.dispatchEvent(e);
    });
    assert.equal(await path(page), "/settings?tab=ai");
    // Anywhere else it returns.
    await page.getByRole("heading", { name: "Orvel settings" }).click();
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => location.pathname === "/");
    assert.deepEqual(refused(problems), []);
    await close();
  });

  test("a typed key is sent once, never kept, and cleared on success", async () => {
    const { page, problems, close } = await openAiTab(suite);
    await page.getByRole("button", { name: /^API/ }).click();
    assert.equal(await page.getByRole("button", { name: "OpenAI" }).getAttribute("aria-pressed"), "true");
    const key = page.getByLabel("Credential", { exact: true });
    assert.equal(await key.getAttribute("autocomplete"), "new-password");
    assert.equal(await page.getByRole("button", { name: "Configure & use" }).isDisabled(), true);
    await key.fill("sk-page-test-secret");
    // A provider change clears the typed key.
    await page.getByRole("button", { name: "Anthropic" }).click();
    await page.getByRole("button", { name: "OpenAI" }).click();
    assert.equal(await key.inputValue(), "");
    await key.fill("sk-page-test-secret");
    await page.getByRole("button", { name: "Configure & use" }).click();
    await page.getByRole("status").filter({ hasText: "Provider updated." }).waitFor();
    const replace = page.getByLabel("Replace credential");
    await replace.waitFor();
    assert.equal(await replace.inputValue(), "");
    assert.equal(await page.getByRole("button", { name: "Save & use" }).isEnabled(), true);
    const kept = await page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }) + document.body.innerHTML);
    assert.equal(kept.includes("sk-page-test-secret"), false);
    const effective = await bridgeJson("/api/ai/settings/effective");
    assert.equal(effective.data.providers.find((p) => p.id === "openai").active, true);
    await screenshot(page, "assistant-configured");
    assert.deepEqual(refused(problems), []);
    await close();
  });

  test("a revision conflict reads the settings again and shows the Bridge's message", async () => {
    const { page, close } = await openAiTab(suite);
    const before = (await bridgeJson("/api/ai/settings/effective")).data.revision;
    await page.getByText(before, { exact: true }).waitFor();
    // Someone else changes the settings behind the page's back.
    const changed = await bridgeJson("/api/ai/config/agent-override", {
      method: "PUT",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ enabled: true, expectedRevision: before }),
    });
    assert.equal(changed.success, true);
    await page.getByLabel("Advisory").click();
    await page.getByText("The settings changed since they were read. Reload them and try again.").waitFor();
    const now = (await bridgeJson("/api/ai/settings/effective")).data.revision;
    await page.getByText(now, { exact: true }).waitFor();
    assert.equal(await page.getByRole("switch", { name: "Allow override" }).getAttribute("aria-checked"), "true");
    await close();
  });

  test("Test capability, Test connection, Remove key and Save operations reach the Bridge and say what it answered", async () => {
    const { page, problems, close } = await openAiTab(suite);
    const provider = page.locator("#orvel-provider");
    await page.getByRole("button", { name: /^Network/ }).click();
    await provider.getByLabel("Endpoint").fill("https://gpu.ward.example:8443/v1");
    await provider.getByLabel("Model", { exact: true }).fill("ward-llm");
    await provider.getByLabel("Credential", { exact: true }).fill("bearer-page-test");
    await provider.getByRole("button", { name: "Configure & use" }).click();
    const result = provider.getByRole("status");
    await result.getByText("Provider updated.").waitFor();

    await provider.getByRole("button", { name: "Test capability" }).click();
    await result.getByText("This Bridge runs no capability probes.").waitFor();
    assert.ok(await result.evaluate((el) => el.textContent.length > 0));
    await provider.getByRole("button", { name: "Test connection" }).click();
    await result.getByText("This Bridge sends no test requests to remote providers.").waitFor();

    await provider.getByRole("button", { name: "Remove credential" }).click();
    const strip = provider.getByRole("group", { name: "Remove credential" });
    await strip.getByText("Remove the key from this device? The provider, model, endpoint, and declared location stay configured.").waitFor();
    await expectNoA11yViolations(page, "AI tab, removing a key");
    await strip.getByRole("button", { name: "Remove key" }).click();
    await result.getByText("Credential removed.").waitFor();
    await strip.waitFor({ state: "detached" });
    const credential = (await bridgeJson("/api/ai/settings/effective")).data.settings.find((e) => e.key === "provider.openai-compatible.credential");
    assert.notEqual(credential?.value, "present");

    const operations = page.locator("#orvel-operations");
    const steps = operations.getByRole("combobox", { name: "Maximum steps" });
    await steps.click();
    await page.getByRole("option", { name: "10 turns" }).click();
    await operations.getByRole("button", { name: "Save operations" }).click();
    await operations.getByRole("status").getByText("Operations policy updated.").waitFor();
    const maxSteps = (await bridgeJson("/api/ai/settings/effective")).data.settings.find((e) => e.key === "agent.run.maxSteps");
    assert.equal(maxSteps.value, 10);
    assert.equal(await steps.locator(".ph-select-value").innerText(), "10 turns");
    await screenshot(page, "assistant-actions");
    assert.equal(await page.locator("select").count(), 0, "no native select");
    assert.deepEqual(refused(problems), []);
    await close();
  });

  test("Stop all runs and the support bundle", async () => {
    const { page, close } = await openAiTab(suite);
    await page.getByRole("button", { name: "Stop all runs" }).click();
    await page.getByText("0 background runs stopped.").waitFor();
    const download = page.waitForEvent("download");
    await page.getByRole("button", { name: "Export redacted support bundle" }).click();
    assert.equal((await download).suggestedFilename(), "corvane-orvel-support.json");
    await page.getByText("Redacted support bundle prepared.").waitFor();
    await close();
  });
});

function entry(key, value, authority = {}, extra = {}) {
  return {
    key, value, valueType: typeof value, effectiveScope: "device",
    provenance: { kind: "default", sourceReference: "defaults" },
    authority: { writable: true, writer: "device-user", persistence: "memory", ...authority },
    redaction: { class: "none", masked: false, revealAllowed: false },
    enforcement: { state: "none", owner: "device" },
    ...extra,
  };
}

const managed = {
  contractVersion: 1,
  revision: "org-7",
  resolvedAt: "2026-03-01T00:00:00Z",
  settings: [
    entry("provider.active", "azure", { allowedValues: ["azure", "local"] }, { effectiveScope: "organization" }),
    entry("provider.azure.credential", "present", { writable: false, lockReason: "Your organization manages this key." }),
    entry("provider.azure.endpoint", "Private https target", {}, { redaction: { class: "private-target", masked: true, revealAllowed: true } }),
    entry("agent.maxAutonomy", "read-only", { allowedValues: ["advisory", "read-only"] }, { effectiveScope: "organization" }),
    entry("agent.run.maxSteps", 7, { allowedRange: { minimum: 1, maximum: 10 } }),
    entry("hostedInference.environment", "Staging"),
    entry("hostedInference.activationState", "awaiting-approval"),
    entry("hostedInference.provider", "corvane-hosted"),
    entry("hostedInference.model", "automatic", { writable: false }),
    entry("hostedInference.workspaceId", ""),
    entry("hostedInference.workspaceAdminAuthorized", false),
    entry("secrets.osInput", "x", {}, { provenance: { kind: "environment", sourceReference: "env" } }),
  ],
  providers: [
    { id: "azure", active: true, configured: true, endpointSummary: "Private https target", locus: "cloud", deployment: "gpt-ward" },
    { id: "local", active: false, configured: true, isLocal: true },
  ],
  actions: [{ id: "managed-inference", label: "Managed", available: false, reason: "Managed inference waits for the workspace approval." }],
  policy: {
    present: true, invalid: true, error: "signature does not match", managementMode: "managed", issuer: "account.corvane.ai",
    freshness: "fresh", revision: 7, deviceStatus: "active", signature: "verified", managedAiAvailable: true, sourcePath: "/etc/corvane/policy.json",
  },
};

describe("Settings > AI with a managed configuration (stand-in Bridge)", () => {
  let suite;
  let standin;
  before(async () => {
    standin = await startScriptedBridge(5000);
    standin.ok("GET", "/api/ai/settings/effective", managed);
    standin.ok("GET", "/api/ai/admin/status", { featureEnabled: true, managementMode: "managed", enrolled: false });
    standin.ok("GET", "/api/ai/admin/organizations", [{ id: "o1", name: "North Ward", slug: "north-ward", role: "admin" }]);
    standin.ok("POST", "/api/ai/config/providers/azure/target/reveal", { endpoint: "https://north.openai.azure.com" });
    suite = await startSuite({ policy: false, browserArgs: ["--disable-web-security"] });
  });
  after(async () => {
    await standin?.close();
    await suite?.close();
  });

  test("organization controls, governance, hosted inference and a locked key", async () => {
    const { page, problems, close } = await openAiTab(suite);
    await page.getByRole("button", { name: /^Cloud/ }).and(page.locator("[aria-pressed=true]")).waitFor();
    assert.equal(await page.getByRole("button", { name: /^Network/ }).isDisabled(), true);
    await page.getByText("Your organization manages this key.").waitFor();
    await page.getByText("Organization policy is invalid and Orvel has failed closed. signature does not match").waitFor();
    await page.getByText("Read-only in this environment.").waitFor();
    await page.getByRole("img", { name: "Managed AI available" }).waitFor();
    const cells = await page.getByTestId("orvel-governance-cell").allInnerTexts();
    assert.match(cells[0], /Corvane account/i);
    assert.match(cells[3], /1 protected input/i);
    // The organization list is asked for, but the access token never goes over plain HTTP.
    await page.getByText("North Ward · admin").first().waitFor();
    const list = standin.requests.find((r) => r.path === "/api/ai/admin/organizations");
    assert.equal(list.headers.authorization, undefined);
    // Only the allowed autonomy levels can be chosen.
    assert.deepEqual(
      await Promise.all(["Advisory", "Read-only tools", "Approved changes"].map((n) => page.getByLabel(n).isDisabled())),
      [false, false, true],
    );
    await page.getByRole("button", { name: "Reveal for editing" }).click();
    // The field fills in once the Bridge has answered the reveal.
    const endpoint = page.getByLabel("Endpoint");
    await until(async () => (await endpoint.inputValue()) === "https://north.openai.azure.com", { message: "the revealed endpoint" }).catch(() => {});
    assert.equal(await endpoint.inputValue(), "https://north.openai.azure.com");
    await expectNoA11yViolations(page, "AI tab, managed");
    await screenshot(page, "assistant-managed");
    await page.locator("#orvel-operations").scrollIntoViewIfNeeded();
    await screenshot(page, "assistant-managed-operations");
    await page.getByRole("combobox", { name: "Maximum steps" }).click();
    assert.deepEqual(await page.getByRole("option").allInnerTexts(), ["1 turns", "3 turns", "5 turns", "7 turns", "10 turns"]);
    await page.keyboard.press("Escape");
    assert.deepEqual(refused(problems), []);
    await close();
  });
});

const orgStatus = (extra) => ({ featureEnabled: true, managementMode: "managed", enrolled: false, ...extra });
const enrolled = orgStatus({ enrolled: true, deviceStatus: "active", deviceName: "Ward laptop", policyRevision: 4, policyFreshness: "fresh" });
const refusal = (message) => ({ status: 503, body: { success: false, error: { code: "BUSY", message } } });

describe("Settings > AI organization block (stand-in Bridge)", () => {
  let suite;
  let standin;
  before(async () => {
    standin = await startScriptedBridge(5000);
    suite = await startSuite({ policy: false, browserArgs: ["--disable-web-security"] });
  });
  after(async () => {
    await standin?.close();
    await suite?.close();
  });
  const script = (status) => {
    standin.reset();
    standin.ok("GET", "/api/ai/settings/effective", managed);
    standin.ok("GET", "/api/ai/admin/status", status);
  };
  const organization = (page) => page.locator("#orvel-organization");

  test("the organization list reads loading while it is asked for, not empty", async () => {
    script(orgStatus());
    const answer = standin.hold("GET", "/api/ai/admin/organizations", [{ id: "o1", name: "North Ward", slug: "north-ward", role: "admin" }]);
    const { page, close } = await openAiTab(suite);
    await until(() => standin.requests.some((r) => r.path === "/api/ai/admin/organizations"), { message: "the list asked for" });
    const select = organization(page).getByRole("combobox", { name: "Organization" });
    assert.equal(await select.locator(".ph-select-value").innerText(), "Loading organizations…");
    assert.equal(await select.isDisabled(), true);
    assert.equal(await organization(page).getByText("No organizations available").count(), 0);
    await expectNoA11yViolations(page, "organizations loading");
    answer();
    await until(async () => (await select.locator(".ph-select-value").innerText()) === "North Ward · admin", { message: "the first organization chosen" });
    await close();
  });

  test("a device connected without a status in the answer reads as connected", async () => {
    script(orgStatus());
    standin.ok("GET", "/api/ai/admin/organizations", [{ id: "o1", name: "North Ward", slug: "north-ward", role: "admin" }]);
    standin.script("POST", "/api/ai/admin/enrollment/start", { status: 200, body: { success: true } });
    const { page, close } = await openAiTab(suite);
    await organization(page).getByText("North Ward · admin").first().waitFor();
    // The status read after the connection says it waits for approval.
    standin.ok("GET", "/api/ai/admin/status", orgStatus({ enrolled: true, deviceStatus: "pending" }));
    await organization(page).getByRole("button", { name: "Connect device" }).click();
    await organization(page).getByRole("status").getByText("Enrollment sent. A Orvel administrator must approve this device.").waitFor();
    await close();
  });

  test("Sync now: a failed sync keeps its own message; a success without data reads as a success; Remove locally", async () => {
    script(enrolled);
    const { page, close } = await openAiTab(suite);
    const block = organization(page);
    const sync = block.getByRole("button", { name: "Sync now" });
    await sync.waitFor();
    await screenshot(page, "assistant-organization-enrolled");
    await expectNoA11yViolations(page, "organization block, enrolled");

    // The sync is refused, and so is the status read that follows it.
    standin.script("POST", "/api/ai/admin/sync", refusal("The policy service is busy."));
    standin.script("GET", "/api/ai/admin/status", refusal("The status store is unavailable."));
    await sync.click();
    await until(() => standin.requests.filter((r) => r.path === "/api/ai/admin/status").length >= 2, { message: "the status read again" });
    await block.getByRole("button", { name: "Sync now" }).and(page.locator(":enabled")).waitFor();
    assert.equal(await block.getByRole("status").innerText(), "The policy service is busy.");

    standin.ok("GET", "/api/ai/admin/status", enrolled);
    standin.script("POST", "/api/ai/admin/sync", { status: 200, body: { success: true } });
    await sync.click();
    await block.getByRole("status").getByText("Organization policy is current.").waitFor();

    standin.ok("DELETE", "/api/ai/admin/enrollment", null);
    await block.getByRole("button", { name: "Disconnect" }).click();
    const strip = block.getByRole("group", { name: "Disconnect" });
    await strip.getByText("This removes local enrollment only. Organization administrators revoke devices in the account portal.").waitFor();
    standin.ok("GET", "/api/ai/admin/status", orgStatus());
    standin.ok("GET", "/api/ai/admin/organizations", []);
    await strip.getByRole("button", { name: "Remove locally" }).click();
    await block.getByRole("status").getByText("Local enrollment and cached organization policy were removed.").waitFor();
    assert.ok(standin.requests.some((r) => r.method === "DELETE" && r.path === "/api/ai/admin/enrollment"));
    await block.getByRole("combobox", { name: "Organization" }).waitFor();
    await close();
  });
});

describe("Settings > AI under the production policy", () => {
  let suite;
  let standin;
  before(async () => {
    standin = await startScriptedBridge(5000);
    standin.ok("GET", "/api/ai/settings/effective", managed);
    suite = await startSuite();
  });
  after(async () => {
    await standin?.close();
    await suite?.close();
  });

  // Whether the health check (asked of the core) finds a Bridge running decides what the refusal is called:
  // with none, the Bridge cannot be reached; with one running, this window is kept from it.
  for (const [label, reachablePorts, shown, never] of [
    ["with no Bridge running", [], "Can't reach the Bridge", "The Bridge is running, but its settings cannot be shown in this window."],
    ["with a Bridge running", [5103], "The Bridge is running, but its settings cannot be shown in this window.", "Can't reach the Bridge"],
  ]) {
    test(`the request is refused and the surface says so ${label}`, async () => {
      const { page, problems, close } = await openAiTab(suite, { ...signedIn, reachablePorts });
      await page.getByRole("heading", { name: "Orvel settings are unavailable" }).waitFor();
      await page.getByRole("alert").getByText(shown).waitFor();
      assert.equal(await page.getByText(never).count(), 0);
      await expectNoA11yViolations(page, `AI tab unavailable ${label}`);
      await screenshot(page, `assistant-unavailable-${reachablePorts.length ? "bridge-running" : "no-bridge"}`);
      await page.getByRole("button", { name: "Try again" }).click();
      assert.deepEqual(standin.requests, []);
      assert.deepEqual(problems.filter((m) => !/Content Security Policy|Failed to load resource|Failed to fetch/.test(m)), []);
      await close();
    });
  }
});
