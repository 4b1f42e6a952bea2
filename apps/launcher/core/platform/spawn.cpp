/*
 * Prepares the start of child programs. It builds spawn attributes that reset every signal to its
 * default and clear the mask, and can add a new process group for the child. It also builds an
 * environment copied from environ, minus the inspector and start-up trace variables.
 */
#include "platform/spawn.h"

#include <signal.h>

extern char** environ;

namespace corvane::platform {

void init_child_spawnattr(posix_spawnattr_t* attr) {
  posix_spawnattr_init(attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(attr, &all);
  posix_spawnattr_setsigmask(attr, &none);
  posix_spawnattr_setflags(attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

void own_process_group(posix_spawnattr_t* attr) {
  short flags = 0;
  posix_spawnattr_getflags(attr, &flags);
  // A process group of 0 makes the child's own pid its group id; the flags already set are kept.
  posix_spawnattr_setpgroup(attr, 0);
  posix_spawnattr_setflags(attr, static_cast<short>(flags | POSIX_SPAWN_SETPGROUP));
}

bool passed_to_children(std::string_view entry) {
  auto named = [entry](std::string_view name) {
    // The name must be followed by '=': "CORVANE_STARTUP_TRACE=1" is dropped, while
    // "CORVANE_STARTUP_TRACE_X=1" passes.
    return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
  };
  for (std::string_view name : kInspectorVariables) {
    if (named(name)) return false;
  }
  return !named(kStartupTraceVariable);
}

void child_environment(std::vector<std::string>& storage, std::vector<char*>& out) {
  storage.clear();
  out.clear();
  for (char** e = environ; e && *e; ++e) {
    if (passed_to_children(*e)) storage.emplace_back(*e);
  }
  // Pointers are taken only after storage stops growing, because emplace_back may reallocate and
  // move its strings.
  for (std::string& s : storage) out.push_back(s.data());
  out.push_back(nullptr);
}

}  // namespace corvane::platform
