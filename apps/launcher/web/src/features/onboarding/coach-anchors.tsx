import { createContext, useContext, useMemo, useRef, useState, type ReactNode, type RefObject } from "react";

/** The elements the coach tour points at, set by the pages that show them. */
export interface CoachAnchors {
  grid: RefObject<HTMLElement | null>;
  open: RefObject<HTMLButtonElement | null>;
  signin: RefObject<HTMLElement | null>;
  palette: RefObject<HTMLElement | null>;
  /** True while the dashboard's signed-in grid is shown: the tour may start. */
  gridReady: boolean;
  setGridReady: (ready: boolean) => void;
}

export type CoachAnchorName = "grid" | "open" | "signin" | "palette";

const CoachAnchorContext = createContext<CoachAnchors | null>(null);

export function CoachAnchorProvider({ children }: { children?: ReactNode }) {
  const grid = useRef<HTMLElement | null>(null);
  const open = useRef<HTMLButtonElement | null>(null);
  const signin = useRef<HTMLElement | null>(null);
  const palette = useRef<HTMLElement | null>(null);
  const [gridReady, setGridReady] = useState(false);
  const value = useMemo(() => ({ grid, open, signin, palette, gridReady, setGridReady }), [gridReady]);
  return <CoachAnchorContext.Provider value={value}>{children}</CoachAnchorContext.Provider>;
}

/** The anchors of the nearest provider; null outside one (a page rendered on its own). */
export function useCoachAnchors(): CoachAnchors | null {
  return useContext(CoachAnchorContext);
}

/** The reference of one named anchor. */
export function coachAnchorRef(anchors: CoachAnchors, name: CoachAnchorName): RefObject<HTMLElement | null> {
  return anchors[name];
}
