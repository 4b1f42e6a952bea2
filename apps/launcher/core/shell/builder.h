// Assembly of the application shell: plug-ins in registration order, managed
// state by type, the window-event handler, the program's command handler and
// the setup step; then build (GTK, WebKit, the window main) and run.
#pragma once
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/context.h"
#include "shell/ipc.h"
#include "shell/plugin.h"

namespace corvane::shell {

enum class WindowEventKind { CloseRequested, Focused, Unfocused, Resized, Moved };

class WindowEvent {
 public:
  explicit WindowEvent(WindowEventKind kind) : kind_(kind) {}
  WindowEventKind kind() const { return kind_; }
  // Keeps the window open after a close request.
  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

 private:
  WindowEventKind kind_;
  bool close_prevented_ = false;
};

// Main thread.
using WindowEventHandler = std::function<void(App& app, Window& window, WindowEvent& event)>;
// Main thread, once, after the window main exists and the event loop runs.
using SetupHandler = std::function<void(App& app)>;
// Once, however the program ends: after the event loop, or when the display
// connection is lost and the toolkit ends the process at once.
using EndHandler = std::function<void()>;

class Shell {
 public:
  virtual ~Shell() = default;
  virtual App& app() = 0;
  // Runs the event loop on this (the main) thread; the window main is
  // created and the setup step called once it runs. Returns the exit code.
  virtual int run() = 0;
};

class ShellBuilder {
 public:
  // Creates the per-run invoke key.
  ShellBuilder();
  ~ShellBuilder();
  ShellBuilder(ShellBuilder&&) noexcept;

  ShellBuilder& plugin(std::unique_ptr<Plugin> plugin);
  template <class T>
  ShellBuilder& manage(std::shared_ptr<T> value) {
    states_.push_back([value = std::move(value)](StateRegistry& r) mutable { r.manage<T>(std::move(value)); });
    return *this;
  }
  ShellBuilder& on_window_event(WindowEventHandler handler);
  ShellBuilder& invoke_handler(InvokeHandler handler);
  ShellBuilder& setup(SetupHandler handler);
  ShellBuilder& on_end(EndHandler handler);
  // Allow WebDriver automation of the window main (the --automation flag).
  ShellBuilder& automation(bool allowed);
  // Let the web view reach the local stand-ins of the maker's hosts
  // (shell/local_standins.h): under --automation and --local-standins only.
  ShellBuilder& local_standins(bool allowed);

  const std::string& invoke_key() const { return key_; }

  // Initialises GTK and the plug-ins in registration order (a plug-in may end
  // the process here), then prepares the web context. The window is made by run().
  // `context` is what the program hands over (shell/context.h).
  std::expected<std::unique_ptr<Shell>, std::string> build(ShellContext context) &&;

 private:
  friend class GtkShell;
  std::string key_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::vector<std::function<void(StateRegistry&)>> states_;
  WindowEventHandler window_event_;
  InvokeHandler invoke_;
  SetupHandler setup_;
  EndHandler end_;
  bool automation_ = false;
  bool local_standins_ = false;
};

}  // namespace corvane::shell
