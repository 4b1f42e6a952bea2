// Start-up of the programs the launcher spawns.
#pragma once
#include <spawn.h>

namespace corvane::platform {

// Initialises `attr` so that the child starts with every signal at its
// default disposition and an empty signal mask. The launcher ignores SIGPIPE,
// and ignored signals (like the mask) survive exec. The caller destroys `attr`.
void init_child_spawnattr(posix_spawnattr_t* attr);

}  // namespace corvane::platform
