// The notification plug-in against a recording notification service on this
// test's own session bus (tools/standin/notification_daemon.py).
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "plugin_call.h"
#include "shell/plugins/plugins.h"

// posix_spawn passes this process's environment, so the recording service inherits the session bus
// the test uses.
extern char** environ;

namespace corvane::shell::plugins {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Checks the condition every 20 ms and returns true as soon as it holds. It returns false once 30
// seconds have passed.
template <class F>
bool wait_for(F condition) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(NotificationPluginOnTheBus, NotifyShowsTitleAndBody) {
  char tmpl[] = "/tmp/corvane-notify-plugin-XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  // Only "body" is listed, not "body-markup". The body is therefore expected unescaped, "&" and
  // "<set>" included.
  std::ofstream(dir / "caps") << "body\n";
  const std::string script = std::string(CORVANE_SOURCE_DIR) + "/tools/standin/notification_daemon.py";
  const std::string log = (dir / "log").string(), caps = (dir / "caps").string(), ready = (dir / "ready").string();
  const char* argv[] = {"/usr/bin/python3", script.c_str(), "--log", log.c_str(), "--caps-file", caps.c_str(),
                        "--ready", ready.c_str(), nullptr};
  pid_t daemon = -1;
  ASSERT_EQ(posix_spawn(&daemon, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  // Waiting for the ready file keeps the notification from being sent before the service is up.
  ASSERT_TRUE(wait_for([&] { return fs::exists(dir / "ready"); }));

  testing::FakeApp app;
  auto p = make_notification_plugin();
  // Answered once the service has taken the notification, off the caller's thread.
  auto reply = std::make_shared<testing::RecordingReply>();
  ASSERT_TRUE(p->handle(app, PluginCall{"notify", {{"options", {{"title", "Corvane"}, {"body", "Ready & <set>"}}}}, reply, "main"}));
  auto answer = reply->wait();
  EXPECT_TRUE(answer.ok) << answer.payload;
  EXPECT_EQ(answer.payload, "null");
  json got;
  // The log may exist before its first line is written. A failed getline means try again.
  EXPECT_TRUE(wait_for([&] {
    std::ifstream in(dir / "log");
    std::string line;
    if (!std::getline(in, line)) return false;
    got = json::parse(line);
    return true;
  }));
  EXPECT_EQ(got["summary"], "Corvane");
  EXPECT_EQ(got["body"], "Ready & <set>");

  // SIGTERM stops the service, and waitpid reaps it before the folder is removed.
  kill(daemon, SIGTERM);
  waitpid(daemon, nullptr, 0);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace corvane::shell::plugins
