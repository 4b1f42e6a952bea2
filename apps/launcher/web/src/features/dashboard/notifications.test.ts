import { describe, expect, it } from "vitest";
import { PRODUCTS } from "@corvane/app-runtime";
import { updatesToAnnounce } from "./notifications";

const names = (list: { product: { name: string }; version: string }[]) => list.map((a) => `${a.product.name} ${a.version}`);

describe("update notifications", () => {
  const map = {
    brisel: { kind: "update-available", latest: "0.2.0" },
    kessary: { kind: "update-available", latest: "0.3.0" },
    sorrin: { kind: "up-to-date" },
    drume: { kind: "unknown" },
  };

  it("announces each product with an update once per showing, in catalogue order", () => {
    const seen = new Set<string>();
    expect(names(updatesToAnnounce(map, seen, true))).toEqual(["Kessary 0.3.0", "Brisel 0.2.0"]);
    expect(updatesToAnnounce(map, seen, true)).toEqual([]);
    const later = { ...map, drume: { kind: "update-available", latest: "0.5.0" } };
    expect(names(updatesToAnnounce(later, seen, true))).toEqual(["Drume 0.5.0"]);
  });

  it("with notifications off nothing is announced, and turning them on in the same showing changes nothing", () => {
    const seen = new Set<string>();
    expect(updatesToAnnounce(map, seen, false)).toEqual([]);
    expect(updatesToAnnounce(map, seen, true)).toEqual([]);
    // a new showing starts with an empty set
    expect(names(updatesToAnnounce(map, new Set(), true))).toEqual(["Kessary 0.3.0", "Brisel 0.2.0"]);
  });

  it("ignores keys outside the catalogue", () => {
    expect(updatesToAnnounce({ vantre: { kind: "update-available", latest: "1.0.0" } }, new Set(), true, PRODUCTS)).toEqual([]);
  });
});
