import { describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const tokens = readFileSync(join(dirname(fileURLToPath(import.meta.url)), "styles/tokens.css"), "utf8");

// jsdom neither cascades custom properties nor resolves var(), so this resolves them the way a browser does:
// each element takes its parent's values, then the declarations of the rules it matches in source order,
// with every var() replaced by the value in force at that element.
type Rule = { selector: string; declarations: [string, string][] };

function topLevelRules(css: string): Rule[] {
  const text = css.replace(/\/\*[\s\S]*?\*\//g, "");
  const rules: Rule[] = [];
  let depth = 0;
  let start = 0;
  let selector = "";
  for (let i = 0; i < text.length; i++) {
    if (text[i] === "{") {
      if (depth === 0) {
        selector = text.slice(start, i).trim();
        start = i + 1;
      }
      depth++;
    } else if (text[i] === "}") {
      depth--;
      if (depth === 0) {
        if (!selector.startsWith("@")) {
          const declarations = text
            .slice(start, i)
            .split(";")
            .map((d) => d.trim())
            .filter((d) => d.startsWith("--"))
            .map((d) => {
              const colon = d.indexOf(":");
              return [d.slice(0, colon).trim(), d.slice(colon + 1).trim()] as [string, string];
            });
          rules.push({ selector, declarations });
        }
        start = i + 1;
      }
    }
  }
  return rules;
}

const RULES = topLevelRules(tokens);

function customProperties(element: Element): Map<string, string> {
  const inherited = element.parentElement ? customProperties(element.parentElement) : new Map<string, string>();
  const values = new Map(inherited);
  for (const rule of RULES) {
    if (!element.matches(rule.selector)) continue;
    for (const [name, value] of rule.declarations) {
      values.set(name, value.replace(/var\((--[\w-]+)\)/g, (_, ref: string) => values.get(ref) ?? ""));
    }
  }
  return values;
}

function accentAt(html: string): string | undefined {
  document.body.innerHTML = html;
  return customProperties(document.querySelector("#probe")!).get("--accent-current");
}

describe("theme accents", () => {
  it.each([
    ["the root", `<button id="probe"></button>`, "232 168 56"],
    ["a light scope", `<div class="ph-on-light"><button id="probe"></button></div>`, "196 138 32"],
    ["a light surface attribute", `<div data-surface="light"><button id="probe"></button></div>`, "196 138 32"],
    [
      "a product scope inside a light scope",
      `<div class="ph-on-light"><div data-product-accent="mint"><button id="probe"></button></div></div>`,
      "77 212 176",
    ],
    [
      "a light scope inside a product scope",
      `<div data-product-accent="cyan"><div class="ph-on-light"><button id="probe"></button></div></div>`,
      "59 130 246",
    ],
    [
      "the amber product scope inside a light scope",
      `<div class="ph-on-light"><div data-product-accent="amber"><button id="probe"></button></div></div>`,
      "196 138 32",
    ],
  ])("primary buttons under %s take the scope's current accent", (_, html, channels) => {
    expect(accentAt(html)).toBe(channels);
  });

  it("the light scope's hover accent follows its brand", () => {
    document.body.innerHTML = `<div class="ph-on-light"><button id="probe"></button></div>`;
    expect(customProperties(document.querySelector("#probe")!).get("--accent-current-hover")).toBe("176 122 24");
  });
});
