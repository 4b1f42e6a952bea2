// Event subscriptions of the pages and of native code, and the built-in
// "event" plug-in (listen, unlisten, emit, emit_to). Events that a page emits
// reach page listeners only, never native ones.
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/app.h"
#include "shell/plugin.h"

namespace corvane::shell {

// The label of the one web view; every page listener lives in it.
inline constexpr std::string_view kMainLabel = "main";

struct PageTarget {
  std::int64_t handler;   // the page's callback id
  std::uint64_t event_id;
  bool operator==(const PageTarget&) const = default;
};

class EventRegistry {
 public:
  // `target_label` empty: the listener takes the event for any target.
  std::uint64_t add_page_listener(std::string event, std::optional<std::string> target_label,
                                  std::int64_t handler);
  bool remove_page_listener(const std::string& event, std::uint64_t event_id);
  // The page was replaced: its callbacks are gone.
  void clear_page_listeners();
  // Page listeners that an event sent to `to_label` reaches (nullopt: sent to
  // every web view), in subscription order.
  std::vector<PageTarget> page_targets(const std::string& event, const std::optional<std::string>& to_label) const;

  void add_native_listener(std::string event, NativeListener listener);
  std::vector<NativeListener> native_listeners(const std::string& event) const;

 private:
  struct Listener {
    std::uint64_t id;
    std::string event;
    std::optional<std::string> target_label;
    std::int64_t handler;
  };
  mutable std::mutex mu_;
  std::uint64_t next_id_ = 1;
  std::vector<Listener> page_;
  std::vector<std::pair<std::string, NativeListener>> native_;
};

// Sends `payload_json` as `event` to the page listeners that `to_label`
// selects (nullopt: all). Called from any thread; carried out on the main thread.
using PageEventSink =
    std::function<void(const std::string& event, std::string payload_json, std::optional<std::string> to_label)>;

std::unique_ptr<Plugin> make_event_plugin(EventRegistry& registry, PageEventSink sink);

// The shell's argument error text: "invalid args `{key}` for command `{command}`: {reason}".
std::string plugin_arg_error(std::string_view key, std::string_view command, std::string_view reason);

}  // namespace corvane::shell
