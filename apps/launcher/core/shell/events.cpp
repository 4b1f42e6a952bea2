/*
 * Page listeners (id, event name, optional target label, page callback id) and native listeners
 * live in one registry behind a single mutex, and their ids come from a counter that starts at 1
 * and is never reused. The "event" plug-in checks the page's listen, unlisten, emit and emit_to
 * arguments, stores or removes page listeners, and passes each emitted payload as JSON text to the
 * sink it was built with. Lookups return copies, so callers run listeners or post callbacks
 * without holding the lock.
 */
#include "shell/events.h"

#include <algorithm>
#include <cctype>

namespace corvane::shell {

std::uint64_t EventRegistry::add_page_listener(std::string event, std::optional<std::string> target_label,
                                               std::int64_t handler) {
  std::lock_guard lock(mu_);
  // Post-increment: the first listener gets id 1, the next 2, even after removals.
  std::uint64_t id = next_id_++;
  page_.push_back({id, std::move(event), std::move(target_label), handler});
  return id;
}

// Both the id and the event name must match, so an id sent with the wrong event removes nothing;
// only the first match is erased, and false means none was found.
bool EventRegistry::remove_page_listener(const std::string& event, std::uint64_t event_id) {
  std::lock_guard lock(mu_);
  auto it = std::find_if(page_.begin(), page_.end(),
                         [&](const Listener& l) { return l.id == event_id && l.event == event; });
  if (it == page_.end()) return false;
  page_.erase(it);
  return true;
}

void EventRegistry::clear_page_listeners() {
  std::lock_guard lock(mu_);
  page_.clear();
}

// Example: a listener with no label is reached by an untargeted event and by one sent to "main";
// one labelled "x" is reached by an untargeted event but not by one sent to "main"; nothing is
// reached when to_label is "other".
std::vector<PageTarget> EventRegistry::page_targets(const std::string& event,
                                                    const std::optional<std::string>& to_label) const {
  std::lock_guard lock(mu_);
  std::vector<PageTarget> out;
  for (const auto& l : page_) {
    if (l.event != event) continue;
    if (to_label) {
      // A targeted event reaches only the web view it names; a listener that
      // asked for one label hears nothing sent to another.
      if (*to_label != kMainLabel) continue;
      if (l.target_label && *l.target_label != *to_label) continue;
    }
    out.push_back({l.handler, l.id});
  }
  return out;
}

void EventRegistry::add_native_listener(std::string event, NativeListener listener) {
  std::lock_guard lock(mu_);
  native_.emplace_back(std::move(event), std::move(listener));
}

// Copies are returned so the listeners can run after the lock is released.
std::vector<NativeListener> EventRegistry::native_listeners(const std::string& event) const {
  std::lock_guard lock(mu_);
  std::vector<NativeListener> out;
  for (const auto& [name, l] : native_)
    if (name == event) out.push_back(l);
  return out;
}

// Example: key "event", command "listen", reason "expected an event name" gives "invalid args
// `event` for command `listen`: expected an event name".
std::string plugin_arg_error(std::string_view key, std::string_view command, std::string_view reason) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command;
  out += "`: ";
  out += reason;
  return out;
}

namespace {

using nlohmann::json;

// The target of a listener or of emit_to: a label text, or an object with a
// `label` (any `kind` but "Any"), or {kind: "Any"} / absent for every target.
struct TargetRead {
  bool ok = true;
  std::optional<std::string> label;
};

// Null or {kind: "Any"} is ok with no label (every target); a string is the label; any other type,
// an object without a string kind, or a non-Any object without a string label is not ok.
TargetRead read_target(const json& v) {
  if (v.is_null()) return {};
  if (v.is_string()) return {true, v.get<std::string>()};
  if (!v.is_object()) return {false, {}};
  auto kind = v.find("kind");
  if (kind == v.end() || !kind->is_string()) return {false, {}};
  if (kind->get<std::string>() == "Any") return {};
  auto label = v.find("label");
  if (label == v.end() || !label->is_string()) return {false, {}};
  return {true, label->get<std::string>()};
}

bool valid_event_name(const std::string& name) {
  // The unsigned char cast keeps std::isalnum defined for bytes above 127; an empty name is
  // refused.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
  });
}

class EventPlugin final : public Plugin {
 public:
  EventPlugin(EventRegistry& registry, PageEventSink sink) : registry_(registry), sink_(std::move(sink)) {}
  std::string_view name() const override { return "event"; }

  // Returns false only for a command this plug-in does not know; every known command returns true,
  // after its reply is resolved or rejected.
  bool handle(App& app, PluginCall call) override {
    const auto& cmd = call.command;
    if (cmd == "listen") {
      std::string event;
      if (!take_event(call, event)) return true;
      auto target = read_target(call.args.value("target", json()));
      if (!target.ok) return reject(call, "target", "expected a target label or {kind, label}");
      auto handler = call.args.find("handler");
      if (handler == call.args.end() || !handler->is_number_integer())
        return reject(call, "handler", "expected a callback id");
      auto id = registry_.add_page_listener(event, target.label, handler->get<std::int64_t>());
      call.reply->resolve(id);
      return true;
    }
    if (cmd == "unlisten") {
      std::string event;
      if (!take_event(call, event)) return true;
      auto id = call.args.find("eventId");
      if (id == call.args.end() || !id->is_number_unsigned())
        return reject(call, "eventId", "expected an event id");
      // An id that matches nothing still resolves with null.
      registry_.remove_page_listener(event, id->get<std::uint64_t>());
      call.reply->resolve(nullptr);
      return true;
    }
    if (cmd == "emit" || cmd == "emit_to") {
      std::optional<std::string> to;
      if (cmd == "emit_to") {
        auto target = read_target(call.args.value("target", json()));
        // emit_to needs a label: null or {kind: "Any"} is refused here.
        if (!target.ok || !target.label) return reject(call, "target", "expected a target label");
        to = target.label;
      }
      std::string event;
      if (!take_event(call, event)) return true;
      // Page listeners only: a page must not be able to fake a native event.
      sink_(event, call.args.value("payload", json()).dump(), to);
      call.reply->resolve(nullptr);
      return true;
    }
    return false;
  }

 private:
  // Returns true so a handler can return its result directly as "handled".
  bool reject(PluginCall& call, std::string_view key, std::string_view reason) {
    call.reply->reject(plugin_arg_error(key, call.command, reason));
    return true;
  }
  // On failure the call is already rejected; the caller only returns true.
  bool take_event(PluginCall& call, std::string& out) {
    auto it = call.args.find("event");
    if (it == call.args.end() || !it->is_string()) {
      reject(call, "event", "expected an event name");
      return false;
    }
    out = it->get<std::string>();
    if (!valid_event_name(out)) {
      reject(call, "event", "an event name is made of letters, digits and - / : _");
      return false;
    }
    return true;
  }

  EventRegistry& registry_;
  PageEventSink sink_;
};

}  // namespace

std::unique_ptr<Plugin> make_event_plugin(EventRegistry& registry, PageEventSink sink) {
  return std::make_unique<EventPlugin>(registry, std::move(sink));
}

}  // namespace corvane::shell
