import { describe, expect, it } from "vitest";
import { proxyFromForm } from "./proxy-form";
import { bundleFileName, diagnosticsSaveOptions, normalizeChecksum, sideloadOpenOptions } from "./sideload";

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
    expect(proxyFromForm("http", host, port)).toEqual(stored);
  });

  it("keeps the scheme and refuses any other", () => {
    expect(proxyFromForm("https", "p.test", "443")).toEqual({ scheme: "https", host: "p.test", port: 443 });
    expect(proxyFromForm("socks5", "p.test", "1080")).toBeNull();
  });
});

describe("side-load helpers", () => {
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
