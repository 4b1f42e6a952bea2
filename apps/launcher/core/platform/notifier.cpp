#include "platform/notifier.h"

#include <mutex>

#include <libnotify/notify.h>

namespace corvane::platform {
namespace {

std::mutex& notifier_mutex() {
  static std::mutex mu;
  return mu;
}

bool service_renders_body_markup() {
  GList* caps = notify_get_server_caps();
  bool markup = false;
  for (GList* c = caps; c != nullptr; c = c->next) {
    if (g_strcmp0(static_cast<const char*>(c->data), "body-markup") == 0) markup = true;
  }
  g_list_free_full(caps, g_free);
  return markup;
}

}  // namespace

std::optional<std::string> show_notification(const std::string& title, const std::string& body) {
  // libnotify keeps global state; one caller at a time.
  std::lock_guard lock(notifier_mutex());
  if (!notify_is_initted() && !notify_init("Corvane")) return "notifications are not available";

  // The summary is never markup; the body is only where the service says so,
  // and a service without markup shows the text as it is.
  std::string shown_body = body;
  if (service_renders_body_markup()) {
    gchar* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
    shown_body = escaped;
    g_free(escaped);
  }

  NotifyNotification* n = notify_notification_new(title.c_str(), shown_body.c_str(), nullptr);
  GError* err = nullptr;
  bool shown = notify_notification_show(n, &err);
  g_object_unref(n);
  if (!shown) {
    std::string text = err != nullptr ? err->message : "the notification could not be shown";
    if (err != nullptr) g_error_free(err);
    return text;
  }
  return std::nullopt;
}

}  // namespace corvane::platform
