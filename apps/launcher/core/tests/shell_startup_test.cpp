// Start-up pieces without a display: the process preparation, the inspector
// variables, the configuration thread's stack, what a close does and the
// second-launch callback.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>

#include "fakes/fake_app.h"
#include "src/app/setup.h"

namespace corvane {
namespace {

// Mask bit n set means descriptor n is closed; for example mask 5 closes stdin and stderr. The
// child's exit code names the failed check: 10+fd for a descriptor still closed, 20+fd for one not
// on /dev/null, 30 if SIGPIPE is not ignored.
TEST(Startup, ClosedStandardStreamsAreReopenedOnDevNullAndSigpipeIgnored) {
  struct stat null_st{};
  ASSERT_EQ(stat("/dev/null", &null_st), 0);
  // Each combination of closed streams, in a child of its own.
  for (int mask = 1; mask < 8; ++mask) {
    pid_t child = fork();
    if (child == 0) {
      // Resets SIGPIPE to the default first, so an ignored SIGPIPE afterwards comes from
      // prepare_process and not from the test runner.
      std::signal(SIGPIPE, SIG_DFL);
      for (int fd = 0; fd <= 2; ++fd)
        if (mask & (1 << fd)) close(fd);
      prepare_process();
      for (int fd = 0; fd <= 2; ++fd) {
        struct stat st{};
        if (fstat(fd, &st) != 0) _exit(10 + fd);
        // A reopened descriptor is recognised by comparing its device number with that of
        // /dev/null. Descriptors left open keep whatever they had, so only closed ones are
        // checked.
        if ((mask & (1 << fd)) && st.st_rdev != null_st.st_rdev) _exit(20 + fd);
      }
      struct sigaction sa{};
      sigaction(SIGPIPE, nullptr, &sa);
      _exit(sa.sa_handler == SIG_IGN ? 0 : 30);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "closed streams mask " << mask;
  }
}

TEST(Startup, ConfigurationThreadHasAnEightMebibyteStackAndIsJoined) {
  std::size_t stack = 0;
  bool ran = false;
  // Returns true once the thread has run. The body reads its own stack size with
  // pthread_getattr_np, a glibc extension.
  ASSERT_TRUE(run_on_thread_with_stack(kConfigThreadStack, [&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    ran = true;
  }));
  EXPECT_TRUE(ran);  // joined before returning
  EXPECT_GE(stack, 8u * 1024 * 1024);
  // 8388608 = 8 × 1024 × 1024; the lower bound above allows the system to round the size up.
  EXPECT_EQ(kConfigThreadStack, 8388608u);
}

// A close request hides the window only while the tray shows the item that
// brings it back; otherwise it quits as the tray's Quit does (exit code 0).
TEST(Startup, CloseHidesWhileTheTrayShowsTheItemAndQuitsOtherwise) {
  using shell::WindowEventKind;
  // item says whether a tray item was created, and host_shows whether the tray host displays it.
  // prevented, requests and exit_code are the expected results.
  struct Case {
    const char* what;
    WindowEventKind kind;
    bool item, host_shows;
    bool prevented;
    std::vector<std::string> requests;
    std::optional<int> exit_code;
  } cases[] = {
      {"a tray shows the item", WindowEventKind::CloseRequested, true, true, true, {"hide"}, std::nullopt},
      {"no tray host", WindowEventKind::CloseRequested, true, false, true, {}, 0},
      {"no tray item made", WindowEventKind::CloseRequested, false, true, true, {}, 0},
      {"focus", WindowEventKind::Focused, true, false, false, {}, std::nullopt},
      {"unfocus", WindowEventKind::Unfocused, true, false, false, {}, std::nullopt},
      {"resize", WindowEventKind::Resized, true, false, false, {}, std::nullopt},
      {"move", WindowEventKind::Moved, true, false, false, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    // A new FakeApp per case, so window requests and an exit code from one case never carry into
    // the next.
    testing::FakeApp app;
    app.tray_host.host_shows = c.host_shows;
    if (c.item) app.tray_host.create("corvane-launcher-tray", {}, "", {}, nullptr);
    shell::WindowEvent event(c.kind);
    // Every close request is prevented. Only with both an item and a showing host is the window
    // asked to hide; otherwise the exit code is set to 0. Focus, resize and move events change
    // nothing.
    hide_on_close(app, *app.main, event);
    EXPECT_EQ(event.close_prevented(), c.prevented) << c.what;
    EXPECT_EQ(app.main->taken(), c.requests) << c.what;
    EXPECT_EQ(app.exit_code, c.exit_code) << c.what;
  }
}

// WebKit opens its inspector wherever WEBKIT_INSPECTOR_SERVER says: only a
// numeric loopback host with a real port passes.
TEST(Startup, TheInspectorAddressIsAcceptedOnlyOnTheLoopbackHost) {
  struct Case {
    const char* value;
    bool loopback;
  };
  // Accepted: any 127.x.y.z in plain dotted decimal, and ::1 in brackets in either spelling, with
  // a port from 1 to 65535. Refused, among others: IPv4-mapped, zone-suffixed and unbracketed
  // IPv6, names, short, hex and octal IPv4 forms, spaces, port 0 or 65536, a leading zero, a sign
  // and a missing port.
  const Case cases[] = {
      {"127.0.0.1:9222", true},
      {"127.0.0.1:1", true},
      {"127.0.0.1:65535", true},
      {"127.255.3.4:40000", true},
      {"[::1]:9222", true},
      {"[0:0:0:0:0:0:0:1]:9222", true},
      {"0.0.0.0:9222", false},
      {"192.168.1.5:9222", false},
      {"128.0.0.1:9222", false},
      {"[::ffff:127.0.0.1]:9222", false},
      {"[::]:9222", false},
      {"[::2]:9222", false},
      {"::1:9222", false},
      {"[::1%lo]:9222", false},
      {"[127.0.0.1]:9222", false},
      {"[]:9222", false},
      {"localhost:9222", false},
      {"127.0.0.1.example:9222", false},
      {"127.1:9222", false},
      {"0x7f.0.0.1:9222", false},
      {"0177.0.0.1:9222", false},
      {" 127.0.0.1:9222", false},
      {"127.0.0.1 :9222", false},
      {"127.0.0.1:0", false},
      {"127.0.0.1:65536", false},
      {"127.0.0.1:099999", false},
      {"127.0.0.1:+92", false},
      {"127.0.0.1:92a", false},
      {"127.0.0.1:", false},
      {"127.0.0.1", false},
      {":9222", false},
      {"", false},
  };
  // The value is quoted in the failure message so that leading or trailing spaces show.
  for (const auto& c : cases) EXPECT_EQ(is_loopback_inspector_address(c.value), c.loopback) << '"' << c.value << '"';
}

TEST(Startup, InspectorVariablesAreClearedUnlessAutomationUsesTheLoopbackHost) {
  struct Case {
    bool automation, debugging;
    const char* server;
    bool kept;
  };
  // WEBKIT_INSPECTOR_SERVER survives when debugging, or when automating with a loopback address.
  // The HTTP variable survives only when debugging.
  const Case cases[] = {
      {false, false, "127.0.0.1:9222", false},
      {true, false, "127.0.0.1:9222", true},
      {true, false, "0.0.0.0:9222", false},
      {true, false, "", false},
      {false, true, "0.0.0.0:9222", true},
  };
  for (const auto& c : cases) {
    // Both variables are set again before each case, so every case starts from the same
    // environment.
    setenv("WEBKIT_INSPECTOR_SERVER", c.server, 1);
    setenv("WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:9223", 1);
    clear_inspector_variables(c.automation, c.debugging);
    const char* left = std::getenv("WEBKIT_INSPECTOR_SERVER");
    EXPECT_EQ(left != nullptr, c.kept) << c.server << " automation " << c.automation;
    if (left) {
      // A kept variable must keep its exact value, not be rewritten.
      EXPECT_EQ(std::string(left), c.server);
    }
    EXPECT_EQ(std::getenv("WEBKIT_INSPECTOR_HTTP_SERVER") != nullptr, c.debugging);
  }
  // Unset afterwards so later tests in the process do not inherit them.
  unsetenv("WEBKIT_INSPECTOR_SERVER");
  unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
}

TEST(Startup, SecondLaunchShowsThenFocusesTheMainWindow) {
  testing::FakeApp app;
  on_second_instance(app, {"corvane://auth/callback?token=t"}, "/somewhere");
  EXPECT_EQ(app.main->taken(), (std::vector<std::string>{"show", "focus"}));
  // on_second_instance ignores both the arguments and the folder; it only shows and then focuses
  // the main window.
  EXPECT_TRUE(app.events().empty()) << "the arguments are not used here";

  testing::FakeApp without;
  // With has_main false, the fake still holds a main object, and nothing may be requested of it.
  without.has_main = false;
  on_second_instance(without, {}, "/");  // nothing to show: nothing happens
  EXPECT_TRUE(without.main->taken().empty());
}

}  // namespace
}  // namespace corvane
