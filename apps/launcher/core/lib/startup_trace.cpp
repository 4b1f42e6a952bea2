#include "lib/startup_trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace corvane::startup_trace {
namespace {

int g_fd = -1;

// After the standard streams are made sure of (priority 101), so the file
// never takes one of their numbers; the first mark is the program's first code.
// The variable is the bench's word to this process alone: it is taken out of
// the environment here, before any thread, so that no child (the web view's
// processes, an opener, a Bridge) writes to the file or reads its name. A link
// at the name is not followed, and only a regular file is written: the name is
// opened without waiting (a FIFO with no reader would hold the program here,
// before its window) and anything else is let go.
[[gnu::constructor(102)]] void open_trace() {
  const char* path = std::getenv("CORVANE_STARTUP_TRACE");
  if (path && *path) {
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0600);
    struct stat st{};
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      g_fd = fd;
    } else if (fd >= 0) {
      close(fd);
    }
  }
  ::unsetenv("CORVANE_STARTUP_TRACE");
  mark("process start");
}

}  // namespace

bool on() { return g_fd >= 0; }

void mark(std::string_view step) {
  if (g_fd < 0) return;
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  char line[256];
  int n = std::snprintf(line, sizeof line, "%lld %.*s\n",
                        static_cast<long long>(t.tv_sec) * 1000000 + t.tv_nsec / 1000,
                        static_cast<int>(step.size() > 200 ? 200 : step.size()), step.data());
  // One write per line: with O_APPEND, lines from several threads never mix.
  if (n > 0) (void)!write(g_fd, line, static_cast<std::size_t>(n));
}

}  // namespace corvane::startup_trace
