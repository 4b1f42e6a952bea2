// Desktop notifications through the session's notification service.
#pragma once
#include <optional>
#include <string>

namespace corvane::platform {

// Shows one notification with `title` and `body` for this program. Both are
// shown literally: when the service renders markup in bodies, the body is
// escaped first. Returns the error text, or nullopt when it was handed over.
std::optional<std::string> show_notification(const std::string& title, const std::string& body);

}  // namespace corvane::platform
