// The two scripts of the page API, both added to the top frame of our own
// pages before any page script:
//   - the core page API, in the page's own world: window.__CORVANE_INTERNALS__
//     always, window.__CORVANE__ when the global page API is on. It holds no
//     key and no channel: it hands each call to the call channel's script over
//     an event target that only the two scripts hold.
//   - the call channel's script, in a script world of its own where alone the
//     message handler exists: it refuses an oversized call in the web process,
//     before anything crosses to this one, adds the invoke key and posts the
//     call; the answer goes back the same way.
#pragma once
#include <string>
#include <string_view>

namespace corvane::shell {

// The script world of the call channel: its message handler and its script.
inline constexpr const char* kChannelWorld = "corvane-channel";

std::string core_page_api_script(bool global_api);

// `key` is the per-run invoke key (printable, no quote or backslash).
std::string call_channel_script(std::string_view key);

}  // namespace corvane::shell
