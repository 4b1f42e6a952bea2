// Native dialogs: the GTK file chooser for open and save, and a message dialog.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::shell::plugins {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; "*" for any
};

struct FileDialogOptions {
  std::string title;
  std::string default_path;
  bool directory = false;
  bool multiple = false;
  std::vector<FileFilter> filters;
};

struct MessageDialogOptions {
  std::string message;
  std::string title;
  std::string kind = "info";  // "info", "warning" or "error"
};

// Read the page's arguments; on failure `error` holds the argument error text.
std::optional<FileDialogOptions> read_file_dialog_options(const nlohmann::json& args, const std::string& command,
                                                          std::string& error);
std::optional<MessageDialogOptions> read_message_options(const nlohmann::json& args, std::string& error);

}  // namespace corvane::shell::plugins
