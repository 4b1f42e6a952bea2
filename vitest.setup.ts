import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";

afterEach(() => {
  cleanup();
  localStorage.clear();
  document.documentElement.removeAttribute("data-contrast");
  delete (window as { __CORVANE__?: unknown }).__CORVANE__;
  delete (window as { __CORVANE_INTERNALS__?: unknown }).__CORVANE_INTERNALS__;
});
