// The system opener: hands a URL or a file to the desktop and waits for the
// opener to end. The program is xdg-open, or the one named by CORVANE_OPENER.
#pragma once
#include <optional>
#include <string>

namespace corvane::platform {

struct OpenFailure {
  enum class Kind {
    NotFound,      // the opener program could not be started: not found
    Permission,    // could not be started: permission denied
    SpawnOther,    // could not be started: other reason (also a target beginning with "-")
    ExitStatus,    // ran and ended with a non-zero status
  };
  Kind kind;
  // Spawn failures: the system's reason; ExitStatus:
  // "Launcher \"<program>\" \"<target>\" failed with <status>".
  std::string text;
};

// nullopt on success. Standard streams of the opener are the null device.
// xdg-open takes no "--", so a target must never begin with "-": callers pass a
// serialised URL or an absolute path, and such a target is refused unopened.
std::optional<OpenFailure> run_system_opener(const std::string& target);

}  // namespace corvane::platform
