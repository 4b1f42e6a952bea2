// Client-side navigation between the exported pages. Every page is the same
// document; the view comes from the location, so a reload of any route (or the
// asset store's fallback to index.html for an unknown path) lands on the right view.
import { useSyncExternalStore, type MouseEvent } from "react";
import type { LinkProps } from "@corvane/design-system";

const NAVIGATE_EVENT = "corvane:navigate";

/** "/settings.html" -> "/settings", "/index.html" -> "/", "/activity/" -> "/activity". */
export function normalizePath(pathname: string): string {
  let path = pathname || "/";
  if (!path.startsWith("/")) path = `/${path}`;
  if (path.endsWith(".html")) path = path.slice(0, -".html".length);
  if (path === "/index") path = "/";
  else if (path.endsWith("/index")) path = path.slice(0, -"/index".length);
  if (path.length > 1 && path.endsWith("/")) path = path.slice(0, -1);
  return path || "/";
}

export interface Location {
  path: string;
  search: string;
}

let cached: Location | null = null;

function readLocation(): Location {
  const path = normalizePath(window.location.pathname);
  const search = window.location.search;
  if (!cached || cached.path !== path || cached.search !== search) cached = { path, search };
  return cached;
}

function subscribe(listener: () => void): () => void {
  window.addEventListener("popstate", listener);
  window.addEventListener(NAVIGATE_EVENT, listener);
  return () => {
    window.removeEventListener("popstate", listener);
    window.removeEventListener(NAVIGATE_EVENT, listener);
  };
}

export function useLocation(): Location {
  return useSyncExternalStore(subscribe, readLocation, readLocation);
}

export function navigate(to: string, options: { replace?: boolean } = {}): void {
  const url = new URL(to, window.location.href);
  if (url.origin !== window.location.origin) {
    window.location.assign(url.href);
    return;
  }
  const next = url.pathname + url.search + url.hash;
  if (next !== window.location.pathname + window.location.search + window.location.hash) {
    if (options.replace) window.history.replaceState(null, "", next);
    else window.history.pushState(null, "", next);
  }
  window.dispatchEvent(new Event(NAVIGATE_EVENT));
  document.getElementById("main-content")?.scrollTo?.(0, 0);
}

/** An anchor that navigates on the client for a plain click. */
export function Link({ href, children, ...rest }: LinkProps) {
  const onClick = (e: MouseEvent<HTMLAnchorElement>) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.ctrlKey || e.shiftKey || e.altKey) return;
    e.preventDefault();
    navigate(href);
  };
  return (
    <a href={href} onClick={onClick} {...rest}>
      {children}
    </a>
  );
}
