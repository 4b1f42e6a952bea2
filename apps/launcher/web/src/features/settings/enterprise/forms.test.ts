import { describe, expect, it } from "vitest";
import hostTable from "../../../../../../../tests/data/proxy/hosts.json";
import { proxyFromForm, proxyHostProblem } from "./proxy-form";
import { bundleFileName, checksumProblem, diagnosticsSaveOptions, normalizeChecksum, sideloadOpenOptions } from "./sideload";

const stored_ = (scheme: string, host: string, port: string) => {
  const form = proxyFromForm(scheme, host, port);
  return form.ok ? form.record : null;
};

describe("proxyFromForm", () => {
  it.each([
    // [host, port, stored]
    ["proxy.corp.test", "8080", { scheme: "http", host: "proxy.corp.test", port: 8080 }],
    ["  proxy.corp.test  ", " 3128 ", { scheme: "http", host: "proxy.corp.test", port: 3128 }],
    ["proxy.corp.test", "65535", { scheme: "http", host: "proxy.corp.test", port: 65535 }],
    ["proxy.corp.test", "1", { scheme: "http", host: "proxy.corp.test", port: 1 }],
    ["10.0.0.1", "08080", { scheme: "http", host: "10.0.0.1", port: 8080 }],
    ["proxy.corp.test", "0", null],
    ["proxy.corp.test", "65536", null],
    ["proxy.corp.test", "80.5", null],
    ["proxy.corp.test", "", null],
    ["proxy.corp.test", "   ", null],
    ["proxy.corp.test", "+80", null],
    ["proxy.corp.test", "8e3", null],
    ["proxy.corp.test", "0x50", null],
    ["proxy.corp.test", "８０", null],
    ["   ", "65535", null],
    ["", "8080", null],
    ["user@proxy.corp.test", "8080", null],
    ["proxy.corp.test/path", "8080", null],
    ["proxy corp.test", "8080", null],
    ["proxy.corp.test\tx", "8080", null],
  ])("host %j port %j gives %j", (host, port, stored) => {
    expect(stored_("http", host, port)).toEqual(stored);
  });

  it("keeps the scheme and refuses any other", () => {
    expect(stored_("https", "p.test", "443")).toEqual({ scheme: "https", host: "p.test", port: 443 });
    expect(stored_("socks5", "p.test", "1080")).toBeNull();
  });
});

describe("the proxy host rule", () => {
  // The table the core's own check is held to as well: the page refuses exactly what the core refuses.
  // The rows node's URL parser judges otherwise than the web view are left to the browser tests.
  const shown = (host: string) => JSON.stringify(host).replace(/[^\x20-\x7e]/gu, (c) => `\\u{${c.codePointAt(0)!.toString(16)}}`);
  const rows: { host: string; accepted: boolean; skip?: { node?: string } }[] = hostTable.rows;
  it.each(rows.filter((r) => !r.skip?.node).map((r) => [shown(r.host), r.host, r.accepted] as const))("%s accepted: %s", (_, host, accepted) => {
    expect(proxyHostProblem(host) === null).toBe(accepted);
    expect(stored_("http", host, "8080") !== null).toBe(accepted);
  });

  it("refuses half of a surrogate pair, which is no text the core can read", () => {
    expect(proxyHostProblem("h\ud800x")).toBe("A proxy host cannot contain a broken character.");
    expect(proxyHostProblem("h\udc00")).not.toBeNull();
    expect(proxyHostProblem("h\u{1f600}x")).toBeNull();
  });

  it.each([
    ["", "8080", { host: "Enter the proxy's host name or address." }],
    ["proxy.corp:8080", "", { host: "Enter the host without a port; the port goes in the Port field.", port: "Enter a port from 1 to 65535, digits only." }],
    ["http://proxy.corp", "8080", { host: "Enter the host name only, without the scheme (choose it under Scheme)." }],
    ["proxy.corp/path", "8080", { host: "Enter the host name only, without a path." }],
    ["proxy corp", "8080", { host: "A proxy host cannot contain a space." }],
    ["proxy\u00a0corp", "8080", { host: "A proxy host cannot contain white space." }],
    ["proxy\u3000corp", "8080", { host: "A proxy host cannot contain white space." }],
    ["proxy\u0085corp", "8080", { host: "A proxy host cannot contain a control character." }],
    ["user@proxy", "8080", { host: 'A proxy host cannot contain "@".' }],
    ["[fe80::zz]", "8080", { host: "Enter a valid IPv6 address inside the brackets." }],
    ["1.2.3.256", "8080", { host: "Enter a valid host name or IP address." }],
    ["proxy\uff1a8080", "8080", { host: "Enter a valid host name or IP address." }],
    ["proxy$corp", "8080", { host: 'A proxy host cannot contain "$".' }],
    ["proxy.corp", "99999", { port: "Enter a port from 1 to 65535, digits only." }],
  ])("%j port %j is refused with the message under each field", (host, port, messages) => {
    expect(proxyFromForm("http", host, port)).toEqual({ ok: false, ...messages });
  });
});

describe("side-load helpers", () => {
  it.each([
    ["ab".repeat(32), null],
    ["ab".repeat(31), "A SHA-256 has 64 characters; this one has 62."],
    ["ab".repeat(33), "A SHA-256 has 64 characters; this one has 66."],
    ["zz".repeat(32), "A SHA-256 holds only the digits 0–9 and the letters a–f."],
    [`${"ab".repeat(31)}a b`, "A SHA-256 holds only the digits 0–9 and the letters a–f."],
  ])("checksum %j: %j", (typed, problem) => expect(checksumProblem(typed)).toBe(problem));

  it.each([
    ["  ABCDEF0123  ", "abcdef0123"],
    ["\tBA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD\n", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"],
    ["already lower", "already lower"],
    ["   ", ""],
  ])("checksum %j becomes %j", (typed, sent) => {
    expect(normalizeChecksum(typed)).toBe(sent);
  });

  it.each([
    ["/media/usb/Brisel-1.2.0.AppImage", "Brisel-1.2.0.AppImage"],
    ["C:\\bundles\\drume.msi", "drume.msi"],
    ["/media/usb/", "this bundle"],
    ["plain.deb", "plain.deb"],
    ["", "this bundle"],
  ])("file name of %j is %j", (path, name) => {
    expect(bundleFileName(path)).toBe(name);
  });

  it("asks the dialogs with exactly these options", () => {
    expect(sideloadOpenOptions()).toStrictEqual({ multiple: false, directory: false });
    expect(diagnosticsSaveOptions()).toStrictEqual({ defaultPath: "corvane-diagnostics.json", filters: [{ name: "JSON", extensions: ["json"] }] });
  });
});
