// Start-up of the programs the launcher spawns.
#pragma once
#include <spawn.h>

#include <string>
#include <string_view>
#include <vector>

namespace corvane::platform {

// Initialises `attr` so that the child starts with every signal at its
// default disposition and an empty signal mask. The launcher ignores SIGPIPE,
// and ignored signals (like the mask) survive exec. The caller destroys `attr`.
void init_child_spawnattr(posix_spawnattr_t* attr);

// Adds to `attr` (made by init_child_spawnattr) that the child leads a new process group.
void own_process_group(posix_spawnattr_t* attr);

// The web view's remote-inspector variables (WEBKIT_INSPECTOR_SERVER,
// WEBKIT_INSPECTOR_HTTP_SERVER) would open an inspector in any WebKit
// program the launcher starts: they never reach a child.
inline constexpr const char* kInspectorVariables[] = {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER"};

// The start-up bench's trace file is this process's alone (lib/startup_trace.h).
inline constexpr const char* kStartupTraceVariable = "CORVANE_STARTUP_TRACE";

// False for an environment entry ("NAME=value") that a child must not inherit:
// the variables above.
bool passed_to_children(std::string_view entry);

// The launcher's environment as a child gets it (without the entries above);
// the pointers of `out` point into `storage`.
void child_environment(std::vector<std::string>& storage, std::vector<char*>& out);

}  // namespace corvane::platform
