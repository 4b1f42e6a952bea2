// Whether a desktop application with a given id is installed: a lookup of
// "<id>.desktop" in the applications/ folder of every XDG data folder
// (the user's first, then the system's, Flatpak exports included).
#pragma once
#include <string>

namespace corvane::platform {

enum class AppPresence { Installed, NotInstalled, Unknown };

// `app_id` must already be checked: it becomes part of a file name.
// Unknown when a folder could not be examined and no file was found.
AppPresence find_desktop_app(const std::string& app_id);

}  // namespace corvane::platform
