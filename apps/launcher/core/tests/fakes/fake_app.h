// Test doubles of the shell for concern tests: an App that records events and
// window requests, a Reply that records its answer, and a recording tray.
#pragma once
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app.h"
#include "shell/command_call.h"
#include "shell/reply.h"
#include "shell/tray.h"

namespace corvane::testing {

// Records a command's answer so a test can read it from any thread; only the latest answer is
// kept, and the delivery count shows whether the command answered more than once.
class RecordingReply : public shell::Reply {
 public:
  struct Answer {
    bool ok;
    std::string payload;  // JSON text when ok, error text otherwise
    // Parses the payload as JSON, so it suits only answers with ok set; error text that is not
    // JSON makes the parse throw.
    nlohmann::json value() const { return nlohmann::json::parse(payload); }
  };
  // Waits for the answer (task commands answer from a worker thread).
  Answer wait(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    // The predicate makes the wait end as soon as an answer is there, even one delivered before
    // the call, and guards against spurious wakeups.
    cv_.wait_for(lock, limit, [&] { return answer_.has_value(); });
    // When the limit passes with no answer, the test gets a failed answer with this marker text
    // instead of blocking.
    if (!answer_) return {false, "<no answer>"};
    return *answer_;
  }
  std::optional<Answer> peek() {
    std::lock_guard lock(mu_);
    return answer_;
  }
  int deliveries() {
    std::lock_guard lock(mu_);
    return deliveries_;
  }

 protected:
  // Each delivery replaces the previous answer and bumps the count; notify_all wakes every thread
  // blocked in wait.
  void deliver(bool ok, std::string payload) override {
    std::lock_guard lock(mu_);
    ++deliveries_;
    answer_ = Answer{ok, std::move(payload)};
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Answer> answer_;
  int deliveries_ = 0;
};

class RecordingTrayItem : public shell::TrayItem {
 public:
  std::string id_;
  shell::TrayIcon icon;
  std::string tooltip;
  std::vector<shell::TrayMenuItem> menu;
  shell::TrayMenuHandler handler;
  // create copies the menu without counting it, so a freshly created item reads 0 here.
  int menus_set = 0;  // set_menu calls after the creation
  std::string id() const override { return id_; }
  void set_icon(const shell::TrayIcon& i) override { icon = i; }
  void set_tooltip(const std::string& t) override { tooltip = t; }
  void set_menu(const std::vector<shell::TrayMenuItem>& m) override {
    menu = m;
    ++menus_set;
  }
};

class RecordingTrayHost : public shell::TrayHost {
 public:
  bool fail_create = false;
  std::map<std::string, std::shared_ptr<RecordingTrayItem>> items;
  std::shared_ptr<shell::TrayItem> create(const std::string& id, const shell::TrayIcon& icon,
                                          const std::string& tooltip,
                                          const std::vector<shell::TrayMenuItem>& menu,
                                          shell::TrayMenuHandler on_menu_event) override {
    // A refused creation returns null and leaves items untouched.
    if (fail_create) return nullptr;
    auto item = std::make_shared<RecordingTrayItem>();
    item->id_ = id;
    item->icon = icon;
    item->tooltip = tooltip;
    item->menu = menu;
    item->handler = std::move(on_menu_event);
    // A second create with the same id replaces the recorded item.
    items[id] = item;
    return item;
  }
  std::shared_ptr<shell::TrayItem> by_id(const std::string& id) override {
    auto it = items.find(id);
    return it == items.end() ? nullptr : it->second;
  }
  bool host_shows = true;  // a tray host is there and shows what registers
  // Items placed directly into items count as shown too, as long as host_shows is set.
  bool shown(const std::string& id) override { return host_shows && items.contains(id); }
};

class FakeWindow : public shell::Window {
 public:
  std::mutex mu;
  std::vector<std::string> requests;  // "show", "hide", "focus" in order
  std::string label() const override { return "main"; }
  void show() override { record("show"); }
  void hide() override { record("hide"); }
  void set_focus() override { record("focus"); }
  std::vector<std::string> taken() {
    std::lock_guard lock(mu);
    return requests;
  }

 private:
  void record(const char* what) {
    std::lock_guard lock(mu);
    requests.emplace_back(what);
  }
};

class FakeApp : public shell::App {
 public:
  struct Event {
    std::string name;
    nlohmann::json payload;
    std::string text;  // the payload as sent, members in their order
  };
  std::shared_ptr<FakeWindow> main = std::make_shared<FakeWindow>();
  bool has_main = true;
  RecordingTrayHost tray_host;
  std::optional<int> exit_code;

  void emit(const std::string& event, const nlohmann::ordered_json& payload) override {
    // Matching listeners are copied under mu_ and called after it is released, so a listener may
    // emit or listen again without deadlocking on the non-recursive mutex.
    std::vector<shell::NativeListener> targets;
    {
      std::lock_guard lock(mu_);
      // The event keeps both a parsed copy for lookups and the dumped text, which preserves the
      // member order of the ordered_json.
      events_.push_back({event, nlohmann::json(payload), payload.dump()});
      for (auto& [name, l] : listeners_)
        if (name == event) targets.push_back(l);
    }
    // Every listener registered for this event name is called on the emitting thread, in
    // registration order.
    for (auto& l : targets) l(payload.dump());
  }
  void listen(const std::string& event, shell::NativeListener handler) override {
    std::lock_guard lock(mu_);
    listeners_.emplace_back(event, std::move(handler));
  }
  std::shared_ptr<shell::Window> window(const std::string& label) override {
    if (label == "main" && has_main) return main;
    return nullptr;
  }
  // Tests run "main thread" work inline, under one lock, so ordering is kept.
  void run_on_main(std::function<void()> fn) override {
    // fn runs on the caller's thread; the recursive mutex lets it call run_on_main again without
    // deadlocking while still serialising main-thread work across threads.
    std::lock_guard<std::recursive_mutex> lock(main_mu_);
    fn();
  }
  void run_on_main_and_wait(std::function<void()> fn) override {
    std::lock_guard<std::recursive_mutex> lock(main_mu_);
    fn();
  }
  // Only records the code; the process keeps running.
  void exit(int code) override { exit_code = code; }
  shell::TrayHost& tray() override { return tray_host; }

  std::vector<Event> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  void clear_events() {
    std::lock_guard lock(mu_);
    events_.clear();
  }
  std::vector<std::string> event_names() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (auto& e : events_) out.push_back(e.name);
    return out;
  }

  // A call of `name` with the argument JSON text; the reply records the answer.
  shell::CommandCall call(const std::string& name, const std::string& args_json,
                          std::shared_ptr<RecordingReply>* reply_out = nullptr) {
    // Each call gets its own reply; pass reply_out to keep a handle for wait or peek.
    auto reply = std::make_shared<RecordingReply>();
    if (reply_out) *reply_out = reply;
    return shell::CommandCall{name, args_json, false, reply, this};
  }

 private:
  std::mutex mu_;
  // Recursive, so nested main-thread calls made from inside fn can take it again.
  std::recursive_mutex main_mu_;
  std::vector<Event> events_;
  std::vector<std::pair<std::string, shell::NativeListener>> listeners_;
};

}  // namespace corvane::testing
