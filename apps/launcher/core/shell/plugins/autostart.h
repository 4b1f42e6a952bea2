// Launch at login: an XDG autostart entry ~/.config/autostart/<application id>.desktop
// that starts this program with no extra arguments.
#pragma once
#include <string>

namespace corvane::shell::plugins {

// `path` quoted for an Exec line: double quotes, with ", `, $ and \ escaped,
// % doubled, and the desktop file's own backslash escaping applied on top.
std::string desktop_exec_quote(const std::string& path);
// The whole autostart entry for the program at `exec_path`.
std::string autostart_entry(const std::string& exec_path);

}  // namespace corvane::shell::plugins
