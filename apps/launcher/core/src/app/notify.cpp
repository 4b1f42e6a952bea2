#include "src/app/notify.h"

#include "platform/notifier.h"
#include "src/app/commands.h"

namespace corvane {

std::string update_notification_title(const UpdateNotification& request) {
  return request.product + " update available";
}

std::string update_notification_body(const UpdateNotification& request) {
  return "Version " + request.version + " is ready to install.";
}

void show_update_notification(shell::App&, const UpdateNotification& request) {
  // Handed over without waiting for the service; a notification that cannot be
  // shown is no error of the command. A second one for the same product and
  // version takes the place of the first.
  platform::show_notification({update_notification_title(request), update_notification_body(request),
                               std::to_string(request.product.size()) + ":" + request.product + request.version});
}

VoidResult notify_update_available(shell::App& app, const std::string& product, const std::string& version) {
  show_update_notification(app, UpdateNotification{product, version});
  return {};
}

}  // namespace corvane
