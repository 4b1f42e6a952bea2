// Start-up pieces without a display: the process preparation, the
// configuration thread's stack, close-to-hide and the second-launch callback.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "fakes/fake_app.h"
#include "src/app/setup.h"

namespace corvane {
namespace {

TEST(Startup, ClosedStandardStreamsAreReopenedOnDevNullAndSigpipeIgnored) {
  struct stat null_st{};
  ASSERT_EQ(stat("/dev/null", &null_st), 0);
  // Each combination of closed streams, in a child of its own.
  for (int mask = 1; mask < 8; ++mask) {
    pid_t child = fork();
    if (child == 0) {
      std::signal(SIGPIPE, SIG_DFL);
      for (int fd = 0; fd <= 2; ++fd)
        if (mask & (1 << fd)) close(fd);
      prepare_process();
      for (int fd = 0; fd <= 2; ++fd) {
        struct stat st{};
        if (fstat(fd, &st) != 0) _exit(10 + fd);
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
  ASSERT_TRUE(run_on_thread_with_stack(kConfigThreadStack, [&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    ran = true;
  }));
  EXPECT_TRUE(ran);  // joined before returning
  EXPECT_GE(stack, 8u * 1024 * 1024);
  EXPECT_EQ(kConfigThreadStack, 8388608u);
}

TEST(Startup, CloseRequestsHideAndOtherWindowEventsDoNothing) {
  using shell::WindowEventKind;
  struct Case {
    WindowEventKind kind;
    bool prevented;
    std::vector<std::string> requests;
  } cases[] = {
      {WindowEventKind::CloseRequested, true, {"hide"}},
      {WindowEventKind::Focused, false, {}},
      {WindowEventKind::Unfocused, false, {}},
      {WindowEventKind::Resized, false, {}},
      {WindowEventKind::Moved, false, {}},
  };
  for (const auto& c : cases) {
    testing::FakeWindow window;
    shell::WindowEvent event(c.kind);
    hide_on_close(window, event);
    EXPECT_EQ(event.close_prevented(), c.prevented);
    EXPECT_EQ(window.taken(), c.requests);
  }
}

TEST(Startup, SecondLaunchShowsThenFocusesTheMainWindow) {
  testing::FakeApp app;
  on_second_instance(app, {"corvane://auth/callback?token=t"}, "/somewhere");
  EXPECT_EQ(app.main->taken(), (std::vector<std::string>{"show", "focus"}));
  EXPECT_TRUE(app.events().empty()) << "the arguments are not used here";

  testing::FakeApp without;
  without.has_main = false;
  on_second_instance(without, {}, "/");  // nothing to show: nothing happens
  EXPECT_TRUE(without.main->taken().empty());
}

}  // namespace
}  // namespace corvane
