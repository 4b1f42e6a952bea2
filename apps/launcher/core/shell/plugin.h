// A shell plug-in: initialised in registration order while the shell is built,
// may add a script to every page, and answers "plugin:<name>|<command>" calls
// that passed the permission check.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/app.h"
#include "shell/reply.h"

namespace corvane::shell {

struct PluginCall {
  std::string command;     // the part after "|"
  nlohmann::json args;     // the argument object (an empty object when none)
  std::shared_ptr<Reply> reply;
  std::string window_label;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  // The registered name: "single-instance", "autostart", "notification", "dialog",
  // "deep-link", "window-state", "store", "os".
  virtual std::string_view name() const = 0;
  // While the shell is built, before any window exists. May end the process.
  virtual void initialize(App& app) {}
  // Script added to every page after the core page API; empty for none.
  virtual std::string page_script() const { return {}; }
  // Once the window "main" exists (main thread). `native_window` is the GtkWindow*.
  virtual void window_created(App& app, Window& window, void* native_window) {}
  // Main thread. Return false for a command this plug-in does not have.
  virtual bool handle(App& app, PluginCall call) { return false; }
  // When the event loop has ended (main thread).
  virtual void shutdown(App& app) {}
};

}  // namespace corvane::shell
