// What the concerns see of the application shell. No GTK or WebKit types here,
// so every concern can be tested with tests/fakes/fake_app.h.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/state_registry.h"

namespace corvane::shell {

class TrayHost;  // shell/tray.h

// A window of the program. Every call may come from any thread; it is carried
// out on the main thread and not waited for.
class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void set_focus() = 0;
};

using NativeListener = std::function<void(const std::string& payload_json)>;

class App {
 public:
  virtual ~App() = default;

  // Sends `event` with `payload` (its members in the order they were inserted) to every web view and to
  // native listeners of that event. From any thread; not waited for.
  virtual void emit(const std::string& event, const nlohmann::ordered_json& payload) = 0;

  // Native subscription (e.g. "deep-link://new-url"). Events that a page emits
  // never reach native listeners.
  virtual void listen(const std::string& event, NativeListener handler) = 0;

  // The window with that label, or null.
  virtual std::shared_ptr<Window> window(const std::string& label) = 0;

  // Runs `fn` on the main thread; returns at once.
  virtual void run_on_main(std::function<void()> fn) = 0;
  // Runs `fn` on the main thread and waits until it has run (runs inline when
  // already on the main thread).
  virtual void run_on_main_and_wait(std::function<void()> fn) = 0;

  // Ends the event loop; the process exits with `code`.
  virtual void exit(int code) = 0;

  // The tray facility (may be a host without a tray).
  virtual TrayHost& tray() = 0;

  StateRegistry& states() { return states_; }
  template <class T>
  T& state() { return states_.get<T>(); }

 private:
  StateRegistry states_;
};

}  // namespace corvane::shell
