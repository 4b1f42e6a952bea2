import type { ComponentType } from "react";
import { NotFound } from "./pages/NotFound";
import { EmptyPage } from "./pages/EmptyPage";

export interface Route {
  path: string;
  page: ComponentType;
}

// The pages of the later work mount here; until then each route is the shell with an empty main area.
export const ROUTES: readonly Route[] = [
  { path: "/", page: EmptyPage },
  { path: "/sign-in", page: EmptyPage },
  { path: "/settings", page: EmptyPage },
  { path: "/activity", page: EmptyPage },
  { path: "/whats-new", page: EmptyPage },
];

export function pageFor(path: string): ComponentType {
  return ROUTES.find((r) => r.path === path)?.page ?? NotFound;
}
