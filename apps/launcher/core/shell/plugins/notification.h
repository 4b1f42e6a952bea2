// Desktop notifications from the page, through platform/notifier.h.
#pragma once
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace corvane::shell::plugins {

struct NotificationRequest {
  std::string title;
  std::string body;
};
// Reads the page's argument {options: {title, body}} (or {title, body}).
// Error: the argument error text.
std::optional<NotificationRequest> read_notification(const nlohmann::json& args, std::string& error);

}  // namespace corvane::shell::plugins
