#include "platform/app_lookup.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace corvane::platform {
namespace {

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// XDG data folders in lookup order, with the Flatpak export folders that a
// desktop without Flatpak's profile script would otherwise miss.
std::vector<std::string> data_dirs() {
  std::vector<std::string> dirs;
  const std::string home = env_or_empty("HOME");
  std::string data_home = env_or_empty("XDG_DATA_HOME");
  if (data_home.empty() && !home.empty()) data_home = home + "/.local/share";
  if (!data_home.empty()) dirs.push_back(data_home);
  if (!home.empty()) dirs.push_back(home + "/.local/share/flatpak/exports/share");

  std::string system = env_or_empty("XDG_DATA_DIRS");
  if (system.empty()) system = "/usr/local/share:/usr/share";
  std::string_view rest = system;
  while (!rest.empty()) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) dirs.emplace_back(dir);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  dirs.push_back("/var/lib/flatpak/exports/share");
  return dirs;
}

}  // namespace

AppPresence find_desktop_app(const std::string& app_id) {
  bool unsure = false;
  for (const auto& dir : data_dirs()) {
    // Only absolute folders count (the XDG rule); a relative one would depend
    // on the working folder.
    if (dir.front() != '/') continue;
    const std::string path = dir + "/applications/" + app_id + ".desktop";
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
      if (S_ISREG(st.st_mode)) return AppPresence::Installed;
      continue;
    }
    if (errno != ENOENT && errno != ENOTDIR) unsure = true;
  }
  return unsure ? AppPresence::Unknown : AppPresence::NotInstalled;
}

}  // namespace corvane::platform
