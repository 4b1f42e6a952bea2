// Operating-system information for the page.
#pragma once
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace corvane::shell::plugins {

struct OsInfo {
  std::string platform = "linux";
  std::string arch;      // the machine, as uname reports it ("x86_64", "aarch64")
  std::string family = "unix";
  std::string os_type = "linux";
  std::string version;   // the kernel release
  std::string exe_extension;
  std::string eol = "\n";
  std::optional<std::string> locale;
};

OsInfo os_info();
// The user's locale as a language tag ("en-US") from LC_ALL, LC_MESSAGES or
// LANG, the first one set; none for "C", "POSIX" or nothing set.
std::optional<std::string> locale_from_environment();
// The values the page script injects as __CORVANE_INTERNALS__.plugins.os.
nlohmann::json os_values(const OsInfo& info);

}  // namespace corvane::shell::plugins
