// The core page API script, added to the top frame of our own pages before any
// page script: window.__CORVANE_INTERNALS__ always, window.__CORVANE__ when the
// global page API is on.
#pragma once
#include <string>
#include <string_view>

namespace corvane::shell {

// `key` is the per-run invoke key (printable, no quote or backslash).
std::string core_page_api_script(std::string_view key, bool global_api);

}  // namespace corvane::shell
