// Notifications while the notification service has stopped answering (the
// recording stand-in, tools/standin/notification_daemon.py, with a delay far
// longer than the test): nothing waits for it, and what waits is bounded.
#include "platform/notifier.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace corvane {
namespace {

namespace fs = std::filesystem;

template <class F>
bool wait_for(F condition) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(StalledNotificationService, CallsReturnAtOnceAndTheWaitingAreBounded) {
  char tmpl[] = "/tmp/corvane-notify-stalled-XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  const std::string script = std::string(CORVANE_SOURCE_DIR) + "/tools/standin/notification_daemon.py";
  const std::string log = (dir / "log").string(), caps = (dir / "caps").string(), ready = (dir / "ready").string();
  const char* argv[] = {"/usr/bin/python3", script.c_str(), "--log", log.c_str(), "--caps-file", caps.c_str(),
                        "--ready", ready.c_str(), "--delay", "600", nullptr};
  pid_t daemon = -1;
  ASSERT_EQ(posix_spawn(&daemon, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  ASSERT_TRUE(wait_for([&] { return fs::exists(dir / "ready"); }));

  // One notification is with the service (at most), the next 64 wait; every
  // one after those is given up at once, on the caller's thread. The sending
  // thread may take the first one off the queue at any moment of the burst,
  // freeing one place: so 5 or 6 of the last 6 are given up, never one of the
  // first 64.
  constexpr int kCalls = static_cast<int>(platform::kMaxWaitingNotifications) + 6;
  std::mutex mu;
  std::vector<std::optional<std::string>> outcomes(kCalls);
  std::vector<bool> answered_here(kCalls, false);
  std::atomic<int> answered{0};
  for (int i = 0; i < kCalls; ++i) {
    const auto caller = std::this_thread::get_id();
    platform::show_notification({"Corvane", "notification " + std::to_string(i), {}},
                                [&, i, caller](const std::optional<std::string>& outcome) {
                                  std::lock_guard lock(mu);
                                  outcomes[i] = outcome;
                                  answered_here[i] = std::this_thread::get_id() == caller;
                                  ++answered;
                                });
  }
  {
    std::lock_guard lock(mu);
    for (int i = 0; i < static_cast<int>(platform::kMaxWaitingNotifications); ++i) EXPECT_FALSE(answered_here[i]) << i;
    int given_up = 0;
    for (int i = static_cast<int>(platform::kMaxWaitingNotifications); i < kCalls; ++i) {
      if (!answered_here[i]) continue;
      ++given_up;
      EXPECT_EQ(outcomes[i], "too many notifications are waiting to be shown") << i;
    }
    EXPECT_GE(given_up, kCalls - static_cast<int>(platform::kMaxWaitingNotifications) - 1);
  }

  // The service goes away: what was waiting fails with its error, and nothing is left hanging.
  kill(daemon, SIGTERM);
  waitpid(daemon, nullptr, 0);
  EXPECT_TRUE(wait_for([&] { return answered.load() == kCalls; })) << answered.load() << " of " << kCalls;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace corvane
