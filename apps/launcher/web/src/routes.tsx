import type { ComponentType } from "react";
import { NotFound } from "./pages/NotFound";
import { DashboardPage } from "./pages/Dashboard";
import { SignInPage } from "./pages/SignIn";
import { SettingsPage } from "./pages/Settings";
import { ActivityPage } from "./pages/Activity";
import { WhatsNewPage } from "./pages/WhatsNew";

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
