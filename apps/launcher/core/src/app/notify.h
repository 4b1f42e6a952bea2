// The update notification shown when the page reports a product update.
#pragma once
#include <string>

#include "shell/app.h"

namespace corvane {

struct UpdateNotification {
  std::string product;
  std::string version;
};

// Title "<product> update available", body "Version <version> is ready to
// install.", with the texts inserted as they are.
std::string update_notification_title(const UpdateNotification& request);
std::string update_notification_body(const UpdateNotification& request);

// Shows the notification without waiting for the desktop; its outcome is
// ignored. It replaces the one shown for the same product and version.
void show_update_notification(shell::App& app, const UpdateNotification& request);

}  // namespace corvane
