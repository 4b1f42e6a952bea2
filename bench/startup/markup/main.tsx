// The launcher's first screen as fixed markup: React creating the elements
// the launcher showed at its first screen in this bench run (the document's
// body, as recorded), with none of the launcher's own code. Served beside the
// launcher's built styles, fonts and images, so the difference to the
// launcher is the launcher's code, not what its first screen holds.
import { createElement, type ReactNode } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import body from "corvane-first-screen.json";

// An element as recorded: [tag, attributes, children]; text as a string.
type Node = string | [string, Record<string, string>, Node[]];

// Attributes whose React property has another name.
const PROPERTY: Record<string, string> = {
  class: "className",
  for: "htmlFor",
  tabindex: "tabIndex",
  readonly: "readOnly",
  viewbox: "viewBox",
  "stroke-width": "strokeWidth",
  "stroke-linecap": "strokeLinecap",
  "stroke-linejoin": "strokeLinejoin",
  "fill-rule": "fillRule",
  "clip-rule": "clipRule",
};

function element(node: Node, key: number): ReactNode {
  if (typeof node === "string") return node;
  const [tag, attributes, children] = node;
  const props: Record<string, unknown> = { key };
  for (const [name, value] of Object.entries(attributes)) {
    if (name === "style") {
      props.style = Object.fromEntries(
        value
          .split(";")
          .map((d) => d.split(":").map((s) => s.trim()))
          .filter(([p, v]) => p && v)
          .map(([p, v]) => [p!.startsWith("--") ? p : p!.replace(/-([a-z])/g, (_, c: string) => c.toUpperCase()), v]),
      );
    } else {
      props[PROPERTY[name] ?? name] = value;
    }
  }
  return createElement(tag, props, ...children.map(element));
}

// The recorded body holds #root (the launcher's frame) and what the launcher
// put beside it (its dialogs' layer): the first becomes this #root's content,
// the rest follows it.
const root = document.getElementById("root");
if (root) {
  const [first, ...rest] = body as Node[];
  const inner = Array.isArray(first) ? first[2] : [];
  const app = createRoot(root);
  flushSync(() => app.render([...inner.map(element), ...rest.map((n, i) => element(n, inner.length + i))]));
}
