/*
 * Starts the desktop opener program for one target and waits for it to end. The opener's standard
 * streams go to the null device, and it gets a filtered environment. run_system_opener refuses a
 * target that begins with "-", takes the program from CORVANE_OPENER or falls back to xdg-open,
 * spawns it with spawn.h's signal reset, then reaps it. The helpers turn a spawn errno or a wait
 * status into an OpenFailure.
 */
#include "platform/opener.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/url.h"
#include "platform/spawn.h"

namespace corvane::platform {
namespace {

// An unset and an empty CORVANE_OPENER both fall back to xdg-open, so an empty value never names a
// program.
std::string opener_program() {
  const char* env = std::getenv("CORVANE_OPENER");
  if (env != nullptr && *env != '\0') return env;
  return "xdg-open";
}

std::string describe_wait_status(int status) {
  if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal: " + std::to_string(WTERMSIG(status));
  return "wait status: " + std::to_string(status);
}

// ENOENT maps to NotFound, EACCES or EPERM to Permission, and anything else to SpawnOther; the
// text is the system's message for that errno.
OpenFailure spawn_failure(int err) {
  auto kind = OpenFailure::Kind::SpawnOther;
  if (err == ENOENT) kind = OpenFailure::Kind::NotFound;
  if (err == EACCES || err == EPERM) kind = OpenFailure::Kind::Permission;
  return {kind, std::strerror(err)};
}

}  // namespace

std::optional<OpenFailure> run_system_opener(const std::string& target) {
  if (!target.empty() && target.front() == '-') {
    return OpenFailure{OpenFailure::Kind::SpawnOther, "refused to open a target that begins with \"-\""};
  }
  const std::string program = opener_program();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // fd 0 is opened read-only and fds 1 and 2 write-only, so the opener neither reads nor writes
  // the launcher's terminal.
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);

  posix_spawnattr_t attr;
  init_child_spawnattr(&attr);

  std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(target.c_str()), nullptr};
  // env_storage must live until posix_spawnp returns, because every pointer in envp points into
  // its strings.
  std::vector<std::string> env_storage;
  std::vector<char*> envp;
  child_environment(env_storage, envp);
  pid_t pid = -1;
  // posix_spawnp searches PATH when the program has no slash, as with "xdg-open".
  int err = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (err != 0) return spawn_failure(err);

  int status = 0;
  // Blocks until the opener exits. An interrupted wait is retried, and any other wait error is
  // reported as SpawnOther.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return OpenFailure{OpenFailure::Kind::SpawnOther, std::strerror(errno)};
  }
  // Only a normal exit with status 0 succeeds; death by a signal gives an ExitStatus failure such
  // as "signal: 9".
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  // The target may be an address with credentials in it; the text never quotes them.
  return OpenFailure{OpenFailure::Kind::ExitStatus, "Launcher \"" + program + "\" \"" +
                                                        url::without_userinfo(target) + "\" failed with " +
                                                        describe_wait_status(status)};
}

}  // namespace corvane::platform
