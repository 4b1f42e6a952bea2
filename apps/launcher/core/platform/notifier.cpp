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

bool renders_body_markup(GDBusConnection* bus) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, kName, kPath, kName, "GetCapabilities", nullptr,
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

    // The summary is never markup; the body is only where the service says so.
    std::string body = valid_text(n.body);
    if (renders_body_markup(bus)) {
      gchar* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
      body = escaped;
      g_free(escaped);
    }
    const std::string title = valid_text(n.title);

    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "sender-pid", g_variant_new_int64(getpid()));
    const gchar* no_actions[] = {nullptr};
    // The service shows a new one when the id it is to replace is no longer shown.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kName, kPath, kName, "Notify",
        g_variant_new("(susss^asa{sv}i)", kAppName, last_id(n.replace_key), "", title.c_str(), body.c_str(),
                      no_actions, &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    g_object_unref(bus);
    if (reply == nullptr) return error_text(error, "the notification could not be shown");
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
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
