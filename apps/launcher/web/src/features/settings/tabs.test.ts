import { describe, expect, it } from "vitest";
import { resolveSettingsTab, SETTINGS_TAB_IDS } from "./tabs";

describe("resolveSettingsTab", () => {
  it.each([
    ["", "account"],
    ["?tab=", "account"],
    ["?tab=Bridges", "account"],
    ["?tab=BRIDGES", "account"],
    ["?tab=%20bridges", "account"],
    ["?tab=billing", "account"],
    ["?other=general", "account"],
    ["?tab=account", "account"],
    ["?tab=general", "general"],
    ["?tab=ai", "ai"],
    ["?tab=bridges", "bridges"],
    ["?tab=enterprise", "enterprise"],
    ["?tab=enterprise&tab=general", "enterprise"],
  ])("%j selects %s", (search, tab) => {
    expect(resolveSettingsTab(search)).toBe(tab);
  });

  it("lists the five tabs in their order", () => {
    expect(SETTINGS_TAB_IDS).toEqual(["account", "general", "ai", "bridges", "enterprise"]);
  });
});
