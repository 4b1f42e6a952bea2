// Runs a piece of a test in a child process, after a setup of the child's own
// (a filter of system calls, another user) that must not touch the test.
#pragma once
#include <errno.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

namespace corvane::testing {

// `body`'s answer, or nullopt when the child could not be set up (`setup`,
// given the descriptor the answer goes out on, returned false) or died.
inline std::optional<std::string> in_child(const std::function<bool(int answer_fd)>& setup,
                                           const std::function<std::string()>& body) {
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    ::close(out[0]);
    if (!setup(out[1])) ::_exit(2);
    const std::string answer = body();
    for (std::size_t done = 0; done < answer.size();) {
      const ssize_t n = ::write(out[1], answer.data() + done, answer.size() - done);
      if (n <= 0) ::_exit(3);
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(out[1]);
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    answer.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return answer;
}

}  // namespace corvane::testing
