import { createContext, useContext, type ReactNode } from "react";
import type { AccentName } from "@corvane/app-runtime";

const AccentContext = createContext<AccentName | null>(null);

/** Carries the current product accent to dialogs rendered outside the product's subtree. */
export function ProductAccentProvider({ accent, children }: { accent: AccentName | null; children: ReactNode }) {
  return <AccentContext.Provider value={accent}>{children}</AccentContext.Provider>;
}

export function useProductAccent(): AccentName | null {
  return useContext(AccentContext);
}

/** Display colours of the product accents on cards and dots. */
export const PRODUCT_CARD_ACCENT_COLORS: Readonly<Record<"amber" | "mint" | "cyan" | "citron" | "violet", string>> = Object.freeze({
  amber: "rgb(var(--accent-brand))",
  mint: "rgb(var(--accent-mint))",
  cyan: "rgb(var(--accent-cyan))",
  citron: "rgb(var(--accent-citron))",
  violet: "rgb(var(--accent-violet))",
});
