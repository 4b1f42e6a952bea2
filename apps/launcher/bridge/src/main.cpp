// Corvane.Bridge: the companion service a product's launcher starts on a
// loopback port. Reads CORVANE_BRIDGE_PORT (5000 when unset), writes plain
// text lines to standard output and error, ends on SIGTERM or SIGINT.
//
// Built a second time as the test Bridge (CORVANE_BRIDGE_TEST_KNOBS), which
// also reads these settings; the shipped program never does:
//   CORVANE_TEST_BRIDGE_READY_AFTER_MS  health answers 503 until then ("answer late")
//   CORVANE_TEST_BRIDGE_NEVER_ANSWER    reads requests, answers none
//   CORVANE_TEST_BRIDGE_IGNORE_SIGTERM  SIGTERM is ignored (only SIGKILL ends it)
//   CORVANE_TEST_BRIDGE_REPORT          prints its signal mask, ignored signals,
//                                       open descriptors and standard input first
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>

#include "server.h"
#include "service.h"

#ifdef CORVANE_BRIDGE_TEST_KNOBS
#include <dirent.h>
#include <unistd.h>

#include <climits>
#endif

namespace {

std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

#ifdef CORVANE_BRIDGE_TEST_KNOBS
bool knob(const char* name) {
  const char* v = std::getenv(name);
  return v && *v && std::string_view(v) != "0";
}

// What the process was started with, before anything here changes it.
void report_start_state() {
  sigset_t mask;
  sigemptyset(&mask);
  sigprocmask(SIG_BLOCK, nullptr, &mask);
  int blocked = 0, ignored = 0;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(&mask, sig) == 1) ++blocked;
    struct sigaction sa {};
    if (sigaction(sig, nullptr, &sa) == 0 && sa.sa_handler == SIG_IGN) ++ignored;
  }
  std::string fds;
  if (DIR* d = opendir("/proc/self/fd")) {
    const int own = dirfd(d);
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.' || std::atoi(e->d_name) == own) continue;
      fds += fds.empty() ? "" : ",";
      fds += e->d_name;
    }
    closedir(d);
  }
  char in[PATH_MAX] = {};
  ssize_t n = readlink("/proc/self/fd/0", in, sizeof in - 1);
  std::printf("test-bridge: pid=%d blocked=%d ignored=%d fds=%s stdin=%s\n", static_cast<int>(getpid()), blocked,
              ignored, fds.c_str(), n > 0 ? in : "-");
}
#endif

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
#ifdef CORVANE_BRIDGE_TEST_KNOBS
  if (knob("CORVANE_TEST_BRIDGE_REPORT")) report_start_state();
#endif
  std::signal(SIGPIPE, SIG_IGN);

  std::uint16_t port = 5000;
  if (const char* text = std::getenv("CORVANE_BRIDGE_PORT")) {
    std::string_view v(text);
    auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), port);
    if (v.empty() || ec != std::errc() || ptr != v.data() + v.size() || port == 0 || v.front() == '+') {
      std::fprintf(stderr, "Corvane.Bridge: CORVANE_BRIDGE_PORT must be a port number from 1 to 65535, not '%s'\n",
                   text);
      return 2;
    }
  }

  corvane::bridge::BridgeService service({port, env_or("CORVANE_BRIDGE_REGISTRY_MODE", "standalone"),
                                          env_or("ASPNETCORE_ENVIRONMENT", "Production")});
  corvane::bridge::ServerOptions options;
  options.port = port;
  bool ignore_sigterm = false;
#ifdef CORVANE_BRIDGE_TEST_KNOBS
  options.never_answer = knob("CORVANE_TEST_BRIDGE_NEVER_ANSWER");
  ignore_sigterm = knob("CORVANE_TEST_BRIDGE_IGNORE_SIGTERM");
  if (const char* ms = std::getenv("CORVANE_TEST_BRIDGE_READY_AFTER_MS")) {
    const auto ready_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atoll(ms));
    service.ready = [ready_at] { return std::chrono::steady_clock::now() >= ready_at; };
  }
#endif

  asio::io_context io;
  asio::signal_set signals(io, SIGINT);
  if (ignore_sigterm) {
    std::signal(SIGTERM, SIG_IGN);
  } else {
    signals.add(SIGTERM);
  }
  corvane::bridge::Server server(io, service, options);
  signals.async_wait([&](std::error_code ec, int sig) {
    if (ec) return;
    std::printf("Corvane.Bridge on :%u stopping (%s)\n", static_cast<unsigned>(port),
                sig == SIGTERM ? "SIGTERM" : "SIGINT");
    server.stop();
    io.stop();
  });

  if (std::string error = server.listen(); !error.empty()) {
    std::fprintf(stderr, "Corvane.Bridge: cannot listen on 127.0.0.1:%u: %s\n", static_cast<unsigned>(port),
                 error.c_str());
    return 1;
  }
  std::printf("Corvane.Bridge listening on http://127.0.0.1:%u (registry mode %s, environment %s)\n",
              static_cast<unsigned>(port), service.info().registry_mode.c_str(), service.info().environment.c_str());
  io.run();
  return 0;
}
