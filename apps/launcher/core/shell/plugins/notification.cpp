/*
 * Validates the page's notification arguments and forwards them to the platform notifier for the
 * "notification" plug-in. handle() answers both permission queries at once with a grant. "notify"
 * is answered later from the notifier's callback, which holds its own copy of the reply pointer.
 */
#include "shell/plugins/notification.h"

#include "platform/notifier.h"
#include "shell/plugins/paths.h"
#include "shell/plugins/plugins.h"

namespace corvane::shell::plugins {

std::optional<NotificationRequest> read_notification(const nlohmann::json& args, std::string& error) {
  const nlohmann::json* o = &args;
  // Accepts either {options: {...}} or the fields directly. A present "options" that is not an
  // object is rejected below rather than falling back to `args`.
  if (args.is_object() && args.contains("options")) o = &args["options"];
  if (!o->is_object()) {
    error = invalid_args("options", "notify", "expected an object");
    return std::nullopt;
  }
  NotificationRequest r;
  auto title = o->find("title");
  // The title is required: missing, null and non-string titles all fail.
  if (title == o->end() || !title->is_string()) {
    error = invalid_args("options", "notify", "`title` must be a string");
    return std::nullopt;
  }
  r.title = title->get<std::string>();
  // A missing or null body leaves the body empty.
  if (auto body = o->find("body"); body != o->end() && !body->is_null()) {
    if (!body->is_string()) {
      error = invalid_args("options", "notify", "`body` must be a string");
      return std::nullopt;
    }
    r.body = body->get<std::string>();
  }
  return r;
}

namespace {

class NotificationPlugin : public Plugin {
 public:
  std::string_view name() const override { return "notification"; }

  std::string page_script() const override {
    return R"JS((function () {
  var api = window.__CORVANE__, internals = window.__CORVANE_INTERNALS__;
  if (!api || !internals) return;
  function call(cmd, args) { return internals.invoke('plugin:notification|' + cmd, args || {}); }
  Object.defineProperty(api, 'notification', {
    value: Object.freeze({
      isPermissionGranted: function () { return call('is_permission_granted'); },
      requestPermission: function () { return call('request_permission'); },
      sendNotification: function (options) {
        var o = typeof options === 'string' ? { title: options } : options;
        return call('notify', { options: o });
      }
    }),
    enumerable: true
  });
})();
)JS";
  }

  bool handle(App&, PluginCall call) override {
    // The desktop shows our notifications without asking the user first.
    if (call.command == "is_permission_granted") {
      call.reply->resolve(true);
      return true;
    }
    if (call.command == "request_permission") {
      call.reply->resolve("granted");
      return true;
    }
    if (call.command == "notify") {
      std::string error;
      auto req = read_notification(call.args, error);
      if (!req) {
        call.reply->reject(error);
        return true;
      }
      // Answered once the service has taken it; the main loop does not wait for that.
      platform::show_notification({req->title, req->body, {}}, [reply = call.reply](const std::optional<std::string>& failed) {
        if (failed) reply->reject(*failed);
        else reply->resolve(nullptr);
      });
      return true;
    }
    return false;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_notification_plugin() { return std::make_unique<NotificationPlugin>(); }

}  // namespace corvane::shell::plugins
