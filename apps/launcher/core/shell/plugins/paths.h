// Per-user folders of the XDG base directory rules, and small file helpers
// shared by the plug-ins.
#pragma once
#include <expected>
#include <filesystem>
#include <string>

namespace corvane::shell::plugins {

// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
std::filesystem::path xdg_config_home();
// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
std::filesystem::path xdg_data_home();

// Writes `bytes` to `path` through a temporary file in the same folder and a
// rename, so a reader sees the old or the new file, never a half-written one.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, const std::string& bytes,
                                                       unsigned mode = 0644);

// The text of the argument errors, in the dispatcher's words.
std::string invalid_args(const std::string& key, const std::string& command, const std::string& reason);

}  // namespace corvane::shell::plugins
