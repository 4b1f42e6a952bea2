// The notification protocol (org.freedesktop.Notifications) over GDBus, on a
// thread of its own: the service may take as long as it likes to answer.
#include "platform/notifier.h"

#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <gio/gio.h>

namespace corvane::platform {
namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kAppName = "Corvane";
// Keys whose last notification id is remembered; older ones are forgotten.
constexpr std::size_t kRememberedKeys = 32;

std::string error_text(GError* error, const char* fallback) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : fallback;
  if (error != nullptr) g_error_free(error);
  return text;
}

std::string valid_text(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  gchar* made = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out = made;
  g_free(made);
  return out;
}

// The unique name that owns the service now; empty when none does (a service
// that is started on demand, or none at all).
std::string service_owner(GDBusConnection* bus) {
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", kName),
                                                G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (reply == nullptr) return {};
  const gchar* owner = nullptr;
  g_variant_get(reply, "(&s)", &owner);
  std::string out = owner;
  g_variant_unref(reply);
  return out;
}

bool renders_body_markup(GDBusConnection* bus, const char* destination) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, destination, kPath, kName, "GetCapabilities", nullptr,
                                                G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  // A service that does not say shows the text as it is.
  if (reply == nullptr) {
    g_clear_error(&error);
    return false;
  }
  bool markup = false;
  GVariantIter* caps = nullptr;
  g_variant_get(reply, "(as)", &caps);
  const gchar* cap = nullptr;
  while (g_variant_iter_next(caps, "&s", &cap)) {
    if (g_strcmp0(cap, "body-markup") == 0) markup = true;
  }
  g_variant_iter_free(caps);
  g_variant_unref(reply);
  return markup;
}

class Sender {
 public:
  void add(Notification n, NotificationDone done) {
    {
      std::lock_guard lock(mu_);
      if (!n.replace_key.empty()) {
        for (auto& w : waiting_) {
          if (w.n.replace_key == n.replace_key && w.n.title == n.title && w.n.body == n.body) {
            w.done.push_back(std::move(done));
            return;
          }
        }
      }
      if (waiting_.size() < kMaxWaitingNotifications) {
        waiting_.push_back(Waiting{std::move(n), {std::move(done)}});
        if (!started_) {
          started_ = true;
          std::thread([this] { run(); }).detach();
        }
        cv_.notify_one();
        return;
      }
    }
    if (done) done("too many notifications are waiting to be shown");
  }

 private:
  struct Waiting {
    Notification n;
    std::vector<NotificationDone> done;
  };

  void run() {
    for (;;) {
      Waiting next;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return !waiting_.empty(); });
        next = std::move(waiting_.front());
        waiting_.pop_front();
      }
      auto outcome = send(next.n);
      for (auto& d : next.done) {
        if (d) d(outcome);
      }
    }
  }

  std::optional<std::string> send(const Notification& n) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) return error_text(error, "notifications are not available");
    auto outcome = send_on(bus, n, true);
    g_object_unref(bus);
    return outcome;
  }

  // An id means something only to the service that gave it: a service started
  // anew numbers from 1 again, and an old id there is another program's
  // notification. So the ids are kept with the owner that gave them, and the
  // notification goes to that very owner by its unique name; when another owns
  // the service now, or it has just gone, the ids are forgotten.
  std::optional<std::string> send_on(GDBusConnection* bus, const Notification& n, bool may_retry) {
    const std::string owner = service_owner(bus);
    if (owner.empty() || owner != ids_owner_) forget_ids(owner);
    const char* destination = owner.empty() ? kName : owner.c_str();

    // The summary is never markup; the body is only where the service says so.
    std::string body = valid_text(n.body);
    if (renders_body_markup(bus, destination)) {
      gchar* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
      body = escaped;
      g_free(escaped);
    }
    const std::string title = valid_text(n.title);

    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "sender-pid", g_variant_new_int64(getpid()));
    const gchar* no_actions[] = {nullptr};
    GDBusMessage* call = g_dbus_message_new_method_call(destination, kPath, kName, "Notify");
    // The service shows a new one when the id it is to replace is no longer shown.
    g_dbus_message_set_body(call, g_variant_new("(susss^asa{sv}i)", kAppName, last_id(n.replace_key), "",
                                                title.c_str(), body.c_str(), no_actions, &hints, -1));
    GError* error = nullptr;
    GDBusMessage* reply = g_dbus_connection_send_message_with_reply_sync(
        bus, call, G_DBUS_SEND_MESSAGE_FLAGS_NONE, -1, nullptr, nullptr, &error);
    g_object_unref(call);
    if (reply != nullptr && g_dbus_message_to_gerror(reply, &error)) g_clear_object(&reply);
    if (reply == nullptr) {
      // The owner went away between the two calls: the one there now gets it as a new one.
      const bool gone = !owner.empty() && (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                                           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER));
      if (gone && may_retry) {
        g_clear_error(&error);
        forget_ids({});
        return send_on(bus, n, false);
      }
      return error_text(error, "the notification could not be shown");
    }
    GVariant* answer = g_dbus_message_get_body(reply);
    if (answer == nullptr || !g_variant_is_of_type(answer, G_VARIANT_TYPE("(u)"))) {
      g_object_unref(reply);
      return "the notification could not be shown";
    }
    guint32 id = 0;
    g_variant_get(answer, "(u)", &id);
    // The service that answered gave the id (a service started on demand
    // answers from its own unique name).
    const gchar* answered_by = g_dbus_message_get_sender(reply);
    const std::string giver = answered_by != nullptr ? answered_by : owner;
    if (giver != ids_owner_) forget_ids(giver);
    g_object_unref(reply);
    remember(n.replace_key, id);
    return std::nullopt;
  }

  // Only the sending thread uses the ids.
  guint32 last_id(const std::string& key) const {
    if (key.empty()) return 0;
    for (const auto& [k, id] : ids_) {
      if (k == key) return id;
    }
    return 0;
  }
  void forget_ids(const std::string& owner) {
    ids_.clear();
    ids_owner_ = owner;
  }
  void remember(const std::string& key, guint32 id) {
    if (key.empty()) return;
    std::erase_if(ids_, [&](const auto& e) { return e.first == key; });
    ids_.emplace_front(key, id);
    if (ids_.size() > kRememberedKeys) ids_.pop_back();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Waiting> waiting_;
  bool started_ = false;
  std::list<std::pair<std::string, guint32>> ids_;
  std::string ids_owner_;  // the unique name of the service that gave ids_
};

// Never destroyed: its thread runs until the process ends.
Sender& sender() {
  static auto* s = new Sender;
  return *s;
}

}  // namespace

void show_notification(Notification notification, NotificationDone done) {
  sender().add(std::move(notification), std::move(done));
}

}  // namespace corvane::platform
