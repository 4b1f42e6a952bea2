// Waiting on the GLib main loop in the GTK tests.
#pragma once
#include <glib.h>

#include <chrono>

namespace corvane::testing {

// Runs the main loop until `cond` holds (generous limit).
template <class F>
bool pump_until(F cond) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    g_main_context_iteration(nullptr, FALSE);
  }
  return true;
}

}  // namespace corvane::testing
