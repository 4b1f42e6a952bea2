import { lazy, type ComponentType } from "react";
import { NotFound } from "./pages/NotFound";
import { DashboardPage } from "./pages/Dashboard";
import { SignInPage } from "./pages/SignIn";

// The products page and the sign-in it turns into are the first screen and come
// with the program's start; the other pages (and the assistant, settings and
// run-history code only they use) load when first visited.
const SettingsPage = lazy(() => import("./pages/Settings").then((m) => ({ default: m.SettingsPage })));
const ActivityPage = lazy(() => import("./pages/Activity").then((m) => ({ default: m.ActivityPage })));
const WhatsNewPage = lazy(() => import("./pages/WhatsNew").then((m) => ({ default: m.WhatsNewPage })));

export interface Route {
  path: string;
  page: ComponentType;
}

export const ROUTES: readonly Route[] = [
  { path: "/", page: DashboardPage },
  { path: "/sign-in", page: SignInPage },
  { path: "/settings", page: SettingsPage },
  { path: "/activity", page: ActivityPage },
  { path: "/whats-new", page: WhatsNewPage },
];

export function pageFor(path: string): ComponentType {
  return ROUTES.find((r) => r.path === path)?.page ?? NotFound;
}
