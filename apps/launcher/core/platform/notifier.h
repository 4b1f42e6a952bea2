// Desktop notifications through the session's notification service.
#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace corvane::platform {

struct Notification {
  std::string title;
  std::string body;
  // Notifications with the same key take each other's place on the desktop:
  // the one last shown under the key is replaced, not joined by a second.
  // Empty: a notification of its own.
  std::string replace_key;
};

// The outcome: the error text, or nullopt once the service has taken it.
using NotificationDone = std::function<void(const std::optional<std::string>&)>;

// Notifications waiting for the service at most; more are given up.
inline constexpr std::size_t kMaxWaitingNotifications = 64;

// Hands `notification` to a thread of its own that talks to the service, one
// notification after the other, and returns at once: a slow or stalled
// service never holds the caller. Title and body are shown literally: when the
// service renders markup in bodies, the body is escaped first. `done`, when
// given, runs on that thread once the service has answered (or at once when
// the notification is given up). A keyed notification equal to one still
// waiting to be sent is that one.
void show_notification(Notification notification, NotificationDone done = {});

}  // namespace corvane::platform
