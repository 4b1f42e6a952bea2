// Bridge processes with the real Corvane.Bridge and the test Bridge: lookup
// rows, the port range, start and stop, health polling with short budgets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/standin_server.h"
#include "platform/port_owner.h"
#include "src/bridges/bridge_ops.h"
#include "src/app/resources.h"
#include "src/app/commands.h"
#include "src/app/rate_limit.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The tests use two programs from the build's bin folder: the real Bridge, and a test Bridge whose
// behaviour the *_TEST_BRIDGE_* variables below steer.
const fs::path kBin = fs::path(CORVANE_BINARY_DIR) / "bin";
const fs::path kBridge = kBin / "Corvane.Bridge";
const fs::path kTestBridge = kBin / "corvane-test-bridge";

// Reports whether port can be bound on the family's loopback address at this moment; the socket is
// closed at once, so the answer can go stale. Failing to create an IPv6 socket, or EADDRNOTAVAIL
// when ::1 is absent, counts as free, since nothing can hold the port there.
bool can_bind(int family, std::uint16_t port) {
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return family == AF_INET6;  // no IPv6 here: nothing can hold ::1
  int rc;
  if (family == AF_INET) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    a.sin6_addr = in6addr_loopback;
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (rc != 0 && errno == EADDRNOTAVAIL) rc = 0;
  }
  ::close(fd);
  return rc == 0;
}

// A port of the Bridge range that nothing holds on either loopback address.
std::uint16_t free_bridge_port() {
  // Seeded from the pid and random_device, so test processes running side by side draw different
  // sequences. The static engine continues one sequence across calls.
  static std::mt19937 rng(static_cast<unsigned>(::getpid()) ^ static_cast<unsigned>(std::random_device{}()));
  for (;;) {
    // Draws uniformly from [kBridgePortMin, kBridgePortMax] and retries until the port is free on
    // both IPv4 and IPv6 loopback. The loop has no bound.
    const auto port = static_cast<std::uint16_t>(std::uniform_int_distribution<int>(kBridgePortMin, kBridgePortMax)(rng));
    if (can_bind(AF_INET, port) && can_bind(AF_INET6, port)) return port;
  }
}

// Signal 0 only tests whether the process exists, and a zombie still exists, so a dead pid reads
// as not alive only after it has been reaped.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// Reads the whole file as bytes; a missing or unreadable file gives an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Waits (generously) for `text` to appear in the file.
bool wait_for_text(const fs::path& p, const std::string& text) {
  // Polls every 10 ms for up to 30 s of steady-clock time, re-reading the whole file on each pass.
  for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
    if (read_file(p).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Every process whose parent is this one, zombies included.
std::vector<pid_t> our_children() {
  std::vector<pid_t> out;
  // Only numeric /proc entries are processes. The state and parent pid come after the last ')' of
  // stat, because the command name inside the parentheses may itself contain spaces or ')'.
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_file(entry.path() / "stat");
    const auto close = stat.rfind(')');
    // A process that ended during the scan reads as an empty stat and is skipped.
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == ::getpid()) out.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return out;
}

// Changes environment variables and, on destruction, restores each one to the value it had before
// its first change, or unsets it if it was unset then. Only that first value is remembered, so
// later changes in between do not affect what is restored.
class EnvGuard {
 public:
  void set(const char* name, const std::string& value) {
    remember(name);
    ::setenv(name, value.c_str(), 1);
  }
  void unset(const char* name) {
    remember(name);
    ::unsetenv(name);
  }
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  void remember(const char* name) {
    if (saved_.count(name)) return;
    const char* v = std::getenv(name);
    saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

// Short durations for tests; the defaults are the command's.
BridgeTimings quick() {
  BridgeTimings t;
  t.stop_grace = 100ms;
  t.health_request = 1000ms;
  t.health_pause = 50ms;
  t.health_budget = 20s;  // generous: a healthy Bridge answers long before
  return t;
}

// The fixture sets up a private HOME, points CORVANE_BRIDGE_BIN at the real Bridge, clears the
// test-Bridge knobs, and uses a rate limiter whose clock advances one second per call. TearDown
// takes every registered child out of the state and stops it with no grace, then removes HOME.
class BridgeOps : public ::testing::Test {
 protected:
  void SetUp() override {
    home = fs::temp_directory_path() / ("bridge-ops-test-" + std::to_string(::getpid()));
    fs::remove_all(home);
    fs::create_directories(home);
    env.set("HOME", home.string());
    env.set("CORVANE_BRIDGE_BIN", kBridge.string());
    for (const char* v : {"CORVANE_BRIDGE_ENVIRONMENT", "CORVANE_TEST_BRIDGE_READY_AFTER_MS",
                          "CORVANE_TEST_BRIDGE_NEVER_ANSWER", "CORVANE_TEST_BRIDGE_IGNORE_SIGTERM",
                          "CORVANE_TEST_BRIDGE_REPORT"}) {
      env.unset(v);
    }
    rate.now = [this] { return clock += 1s; };  // every call in its own window
  }
  void TearDown() override {
    std::vector<std::uint16_t> ports;
    // The ports are copied first because take_bridge_child removes entries from state.children,
    // which the loop would otherwise still be iterating.
    for (auto& [port, child] : state.children) ports.push_back(port);
    for (auto port : ports) {
      if (auto child = take_bridge_child(state, port)) stop_bridge_child(*child, 0ms);
    }
    fs::remove_all(home);
  }
  // Uses the fixture's limiter and state, so every child the restart registers is visible to
  // registered_pid and gets stopped in TearDown.
  Result<nlohmann::json> restart(std::uint16_t port, const BridgeTimings& t = quick()) {
    return restart_bridge_with(rate, state, port, t);
  }
  // Reads the registry under state.mu and returns -1 when no child is registered for port.
  pid_t registered_pid(std::uint16_t port) {
    std::lock_guard lock(state.mu);
    auto it = state.children.find(port);
    return it == state.children.end() ? -1 : it->second.pid;
  }
  // The exit status recorded for the port's child. It is empty while the child has not been
  // collected or when no child is registered.
  std::optional<int> registered_status(std::uint16_t port) {
    std::lock_guard lock(state.mu);
    auto it = state.children.find(port);
    return it == state.children.end() ? std::nullopt : it->second.exit_status;
  }
  fs::path log_of(std::uint16_t port) { return home / ".corvane" / "logs" / ("bridge-" + std::to_string(port) + ".log"); }

  EnvGuard env;
  fs::path home;
  RateLimitState rate;
  RateLimitState::Instant clock{};
  BridgeOpsState state;
};

// Ports outside 5000-9999 are refused with their own message. 5000 and 9999 pass the range check
// and fail in the lookup on the missing binary, and no case leaves a child registered.
TEST_F(BridgeOps, PortRange) {
  env.set("CORVANE_BRIDGE_BIN", (home / "missing").string());
  const std::string past_range = "CORVANE_BRIDGE_BIN is set to '" + (home / "missing").string() +
                                 "' but the file does not exist";
  struct Case {
    std::uint16_t port;
    std::string error;
  };
  const std::vector<Case> cases = {
      {4999, "Port 4999 is outside the Bridge range 5000-9999."},
      {10000, "Port 10000 is outside the Bridge range 5000-9999."},
      {0, "Port 0 is outside the Bridge range 5000-9999."},
      {65535, "Port 65535 is outside the Bridge range 5000-9999."},
      {5000, past_range},  // accepted: the lookup runs next
      {9999, past_range},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    auto r = restart(c.port);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_TRUE(state.children.empty());
}

// Candidates come in a fixed order: the shipped program under the resource folder, then five build
// outputs reached through core_dir. A development build appends six rows relative to the working
// directory. Without a resource folder only the first row is dropped, and every release row is
// absolute.
TEST(BridgeLookup, RowsByBuildKind) {
  BridgeLookupInputs in;
  in.resource_dir = "/opt/corvane/share/corvane-launcher";
  in.core_dir = "/src/apps/launcher/core";
  const std::string cli = "/src/apps/launcher/core/../../../corvane-cli/src/Corvane.Bridge/bin/";
  const std::vector<fs::path> release = {
      "/opt/corvane/share/corvane-launcher/resources/bridge/Corvane.Bridge",
      cli + "Release/net8.0/publish/Corvane.Bridge",
      cli + "Debug/Corvane.Bridge",
      cli + "Release/Corvane.Bridge",
      cli + "Debug/net8.0/Corvane.Bridge",
      cli + "Release/net8.0/Corvane.Bridge",
  };
  in.dev_build = false;
  EXPECT_EQ(bridge_candidate_paths(in), release);
  for (const fs::path& p : bridge_candidate_paths(in)) EXPECT_TRUE(p.is_absolute()) << p;

  std::vector<fs::path> dev = release;
  for (const char* rel : {"../../../corvane-cli/src/Corvane.Bridge/bin/Release/net8.0/publish/Corvane.Bridge",
                          "../../../corvane-cli/src/Corvane.Bridge/bin/Debug/net8.0/Corvane.Bridge",
                          "../../../corvane-cli/src/Corvane.Bridge/bin/Release/net8.0/Corvane.Bridge",
                          "../../corvane-cli/src/Corvane.Bridge/bin/Release/net8.0/publish/Corvane.Bridge",
                          "../../corvane-cli/src/Corvane.Bridge/bin/Debug/net8.0/Corvane.Bridge",
                          "../../corvane-cli/src/Corvane.Bridge/bin/Release/net8.0/Corvane.Bridge"}) {
    dev.emplace_back(rel);
  }
  in.dev_build = true;
  EXPECT_EQ(bridge_candidate_paths(in), dev);

  in.resource_dir.reset();  // the resource folder cannot be named: its row is skipped
  in.dev_build = false;
  EXPECT_EQ(bridge_candidate_paths(in), std::vector<fs::path>(release.begin() + 1, release.end()));
}

// Steps share inputs and planted files, so each step depends on the ones before it. Precedence
// runs as follows: a set CORVANE_BRIDGE_BIN comes first, even when it names a folder, and it fails
// outright when it names nothing or is empty. Then come the shipped program, builds reached
// through the core folder, and relative builds, which only development builds search. A value that
// is not UTF-8 is ignored.
TEST(BridgeLookup, FirstExistingCandidateWins) {
  const fs::path root = fs::temp_directory_path() / ("bridge-lookup-test-" + std::to_string(::getpid()));
  fs::remove_all(root);
  // root/repo/apps/launcher/core is the core folder, root/repo/corvane-cli holds
  // builds found through it; root/other/a/b is a working directory two levels
  // below another checkout, whose builds only the relative rows reach.
  const fs::path repo = root / "repo";
  const fs::path core = repo / "apps/launcher/core";
  const fs::path resources = root / "share";
  const fs::path cwd = root / "other/a/b";
  fs::create_directories(core);
  fs::create_directories(cwd);
  fs::create_directories(resources);
  auto touch = [](const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "#!/bin/sh\n";
  };
  const fs::path shipped = resources / "resources/bridge/Corvane.Bridge";
  const fs::path folder = root / "a-folder";
  fs::create_directories(folder);
  const std::string not_found =
      "Bridge binary not found. Set CORVANE_BRIDGE_BIN or run 'dotnet build' for Corvane.Bridge.";
  // The expected path keeps its unresolved ../ parts, just as the candidate row is formed.
  const std::string core_row = (core / "../../../corvane-cli/src/Corvane.Bridge/bin/Release/Corvane.Bridge").string();

  BridgeLookupInputs in;
  in.core_dir = core;
  in.resource_dir = resources;
  const fs::path before = fs::current_path();
  // Relative rows resolve against this folder: two levels up from other/a/b is other/, where the
  // third step plants a build, while three levels up reaches root, which holds none.
  fs::current_path(cwd);
  struct Step {
    std::string what;
    std::function<void()> arrange;
    bool dev;
    std::string expected;  // path, or error text
  };
  const std::vector<Step> steps = {
      {"nothing anywhere", [] {}, false, not_found},
      {"nothing anywhere (dev)", [] {}, true, not_found},
      {"a build below the working directory: not in a release build",
       [&] { touch(root / "other/corvane-cli/src/Corvane.Bridge/bin/Debug/net8.0/Corvane.Bridge"); }, false, not_found},
      {"a build below the working directory: a development build finds it", [] {}, true,
       "../../corvane-cli/src/Corvane.Bridge/bin/Debug/net8.0/Corvane.Bridge"},
      {"a build found through the core folder comes first",
       [&] { touch(repo / "corvane-cli/src/Corvane.Bridge/bin/Release/Corvane.Bridge"); }, true, core_row},
      {"the same in a release build", [] {}, false, core_row},
      {"the shipped program wins over builds", [&] { touch(shipped); }, true, shipped.string()},
      {"CORVANE_BRIDGE_BIN wins, a folder too", [&] { in.env_bin = folder.string(); }, false, folder.string()},
      {"CORVANE_BRIDGE_BIN names nothing", [&] { in.env_bin = (root / "nope").string(); }, false,
       "CORVANE_BRIDGE_BIN is set to '" + (root / "nope").string() + "' but the file does not exist"},
      {"CORVANE_BRIDGE_BIN empty", [&] { in.env_bin = ""; }, false,
       "CORVANE_BRIDGE_BIN is set to '' but the file does not exist"},
      {"CORVANE_BRIDGE_BIN not UTF-8 is skipped", [&] { in.env_bin = "/tmp/\xFF"; }, false, shipped.string()},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.arrange();
    in.dev_build = s.dev;
    auto r = locate_bridge_executable(in);
    EXPECT_EQ(r ? r->string() : r.error(), s.expected);
  }
  fs::current_path(before);
  fs::remove_all(root);
}

// Relies on resource_folder() finding the build's resources from where the test binary runs. With
// env_bin cleared, the program found must be the same file as kBridge once links are resolved.
TEST(BridgeLookup, ThisBuildFindsItsOwnBridgeInTheResourceFolder) {
  // Tests run from the build's bin folder, beside the launcher.
  auto dir = resource_folder();
  ASSERT_TRUE(dir.has_value());
  BridgeLookupInputs in = current_bridge_lookup_inputs();
  in.env_bin.reset();
  auto found = locate_bridge_executable(in);
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ(fs::canonical(*found), fs::canonical(kBridge));
}

// The first restart replies spawned, healthy and the fixed message, in that member order, since
// dumps are compared as strings. A second restart stops and reaps the first child before starting
// a new one, leaving exactly one child of this process.
TEST_F(BridgeOps, RestartStartsAHealthyBridgeAndReplacesTheOldChild) {
  const std::uint16_t port = free_bridge_port();
  auto first = restart(port);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(first->dump(), nlohmann::json({{"spawned", true},
                                           {"healthy", true},
                                           {"message", "Bridge on :" + std::to_string(port) +
                                                           " restarted and healthy."}})
                               .dump());
  const pid_t old_pid = registered_pid(port);
  ASSERT_GT(old_pid, 0);
  EXPECT_TRUE(alive(old_pid));

  auto second = restart(port);
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_TRUE((*second)["healthy"].get<bool>());
  const pid_t new_pid = registered_pid(port);
  EXPECT_NE(new_pid, old_pid);
  EXPECT_FALSE(alive(old_pid)) << "stopped and reaped before the new start";
  EXPECT_EQ(our_children(), std::vector<pid_t>{new_pid});

  // One log per port collects every start, in order, with the child's environment.
  const std::string log = read_file(log_of(port));
  const std::string line = "Corvane.Bridge listening on http://127.0.0.1:" + std::to_string(port) +
                           " (registry mode sidecar, environment Production)";
  const auto at = log.find(line);
  ASSERT_NE(at, std::string::npos) << log;
  const auto stop = log.find("stopping (SIGTERM)", at);
  EXPECT_NE(stop, std::string::npos) << log;
  EXPECT_NE(log.find(line, stop), std::string::npos) << log;
}

// The test Bridge runs in report mode while this process ignores SIGUSR1, blocks SIGUSR2 and holds
// an inheritable descriptor. The child must report no blocked or ignored signals, only descriptors
// 0-2 with stdin on /dev/null, and listen on the chosen port despite the inherited port value 1.
// The environment label defaults to Production when unset and is shown empty when set empty.
TEST_F(BridgeOps, ChildStartsCleanWithTheBridgeEnvironment) {
  env.set("CORVANE_BRIDGE_BIN", kTestBridge.string());
  env.set("CORVANE_TEST_BRIDGE_REPORT", "1");
  env.set("CORVANE_BRIDGE_PORT", "1");  // ours wins over an inherited one
  // What a launcher may carry: an ignored signal, a blocked one, a descriptor without close-on-exec.
  struct sigaction ignore {}, old_usr1 {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGUSR1, &ignore, &old_usr1);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &block, &old_mask);
  // Opened without O_CLOEXEC, so this descriptor would reach the child unless the spawn closes it.
  const int leaked = ::open("/dev/null", O_RDONLY);

  struct Case {
    std::optional<std::string> environment;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "environment Production)"},
      {"Staging", "environment Staging)"},
      {"", "environment )"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment.value_or("<unset>"));
    if (c.environment) {
      env.set("CORVANE_BRIDGE_ENVIRONMENT", *c.environment);
    } else {
      env.unset("CORVANE_BRIDGE_ENVIRONMENT");
    }
    const std::uint16_t port = free_bridge_port();
    auto r = restart(port);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE((*r)["healthy"].get<bool>());
    const std::string log = read_file(log_of(port));
    EXPECT_NE(log.find("blocked=0 ignored=0 fds=0,1,2 stdin=/dev/null"), std::string::npos) << log;
    EXPECT_NE(log.find("listening on http://127.0.0.1:" + std::to_string(port) + " (registry mode sidecar, " + c.shown),
              std::string::npos)
        << log;
  }

  ::close(leaked);
  // Restores the signal mask and the SIGUSR1 disposition, so later tests start with this process's
  // original signal state.
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGUSR1, &old_usr1, nullptr);
}

// A lookup failure returns before the running child is touched, so the same pid stays registered
// and alive.
TEST_F(BridgeOps, FailedLookupLeavesTheRunningBridgeAlone) {
  const std::uint16_t port = free_bridge_port();
  ASSERT_TRUE(restart(port).has_value());
  const pid_t running = registered_pid(port);

  env.set("CORVANE_BRIDGE_BIN", (home / "gone").string());
  auto r = restart(port);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "CORVANE_BRIDGE_BIN is set to '" + (home / "gone").string() + "' but the file does not exist");
  EXPECT_EQ(registered_pid(port), running);
  EXPECT_TRUE(alive(running));
}

// A folder passes the lookup, so the old child is stopped and reaped, and only then does the start
// fail with the system's permission text. Nothing stays registered, and the log file was already
// created.
TEST_F(BridgeOps, AFolderAsTheProgramStopsTheOldChildAndFailsToStart) {
  const std::uint16_t port = free_bridge_port();
  ASSERT_TRUE(restart(port).has_value());
  const pid_t running = registered_pid(port);

  env.set("CORVANE_BRIDGE_BIN", home.string());
  auto r = restart(port);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Failed to spawn Bridge: Permission denied");
  EXPECT_FALSE(alive(running)) << "stopped and reaped";
  EXPECT_EQ(registered_pid(port), -1) << "no child stays registered";
  EXPECT_TRUE(fs::exists(log_of(port)));
}

// A directory at the log path fails with the open error's text, and no child is registered.
TEST_F(BridgeOps, UnopenableLogFails) {
  const std::uint16_t port = free_bridge_port();
  fs::create_directories(log_of(port));  // a folder where the log should be
  auto r = restart(port);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Cannot open log file: Is a directory");
  EXPECT_EQ(registered_pid(port), -1);
}

// Where the log folder cannot be made (the kernel refuses any folder in /sys),
// the error names that cause, not the missing folder it leaves.
TEST_F(BridgeOps, TheLogFolderFailureIsTheCause) {
  env.set("HOME", "/sys");
  // The error from making the same folders directly is the cause the restart must report.
  std::error_code made;
  fs::create_directories("/sys/.corvane/logs", made);
  ASSERT_TRUE(made);
  auto r = restart(free_bridge_port());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Cannot open log file: " + made.message());
  // Guards against reporting a missing-file error for the log, which would hide the real cause:
  // its folder could not be made.
  EXPECT_NE(made.message(), std::strerror(ENOENT));
}

// Ctrl-C in the launcher's terminal signals the launcher's process group: a
// Bridge leads a group of its own, and gets no remote-inspector variable nor
// the start-up bench's trace file.
TEST_F(BridgeOps, ABridgeHasItsOwnProcessGroupAndNoInspectorVariables) {
  env.set("WEBKIT_INSPECTOR_SERVER", "127.0.0.1:1");
  env.set("WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:2");
  env.set("CORVANE_STARTUP_TRACE", "/tmp/trace");
  const std::uint16_t port = free_bridge_port();
  ASSERT_TRUE(restart(port).has_value());
  const pid_t pid = registered_pid(port);
  ASSERT_GT(pid, 0);
  // getpgid equal to the pid means the child leads its own group, and that group differs from this
  // test's group.
  EXPECT_EQ(::getpgid(pid), pid);
  EXPECT_NE(::getpgid(pid), ::getpgrp());
  // /proc/<pid>/environ holds the child's starting environment as NUL-separated entries, so a
  // substring search shows which names were dropped or set at spawn.
  const std::string environment = read_file("/proc/" + std::to_string(pid) + "/environ");
  EXPECT_EQ(environment.find("WEBKIT_INSPECTOR"), std::string::npos);
  EXPECT_EQ(environment.find("CORVANE_STARTUP_TRACE"), std::string::npos);
  EXPECT_NE(environment.find("CORVANE_BRIDGE_PORT=" + std::to_string(port)), std::string::npos);
}

// A late ready answer still counts within the budget. A Bridge that never answers, or a program
// that exits at once, gives healthy false with the fixed message, yet the restart succeeds and the
// child stays registered. Proxy variables pointing at a dead port must not divert the loopback
// health request.
TEST_F(BridgeOps, HealthOutcomes) {
  env.set("CORVANE_BRIDGE_BIN", kTestBridge.string());
  BridgeTimings short_budget = quick();
  // 300 ms requests within a 1.5 s budget bound how long each unhealthy case takes.
  short_budget.health_request = 300ms;
  short_budget.health_budget = 1500ms;
  const std::string unhealthy =
      " was (re)started but has not answered /api/health yet. If a product app already owns this port, quit it and "
      "try again.";
  struct Case {
    std::string what;
    std::vector<std::pair<const char*, std::string>> knobs;
    std::optional<std::string> program;
    BridgeTimings timings;
    bool healthy;
  };
  const std::vector<Case> cases = {
      // 503 at first, then 200: attempts continue until it answers.
      {"answers late", {{"CORVANE_TEST_BRIDGE_READY_AFTER_MS", "700"}}, std::nullopt, quick(), true},
      {"never answers", {{"CORVANE_TEST_BRIDGE_NEVER_ANSWER", "1"}}, std::nullopt, short_budget, false},
      {"exits at once", {}, "/bin/true", short_budget, false},
      // The health request is loopback: an environment proxy is never used for it.
      {"dead proxy in the environment",
       {{"HTTP_PROXY", "http://127.0.0.1:1"}, {"http_proxy", "http://127.0.0.1:1"}, {"ALL_PROXY", "http://127.0.0.1:1"}},
       std::nullopt, quick(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // This guard is destroyed at the end of each iteration, so one case's knobs never reach the
    // next case.
    EnvGuard knobs;
    for (const auto& [name, value] : c.knobs) knobs.set(name, value);
    if (c.program) knobs.set("CORVANE_BRIDGE_BIN", *c.program);
    const std::uint16_t port = free_bridge_port();
    auto r = restart(port, c.timings);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE((*r)["spawned"].get<bool>());
    EXPECT_EQ((*r)["healthy"].get<bool>(), c.healthy);
    EXPECT_EQ((*r)["message"], "Bridge on :" + std::to_string(port) +
                                   (c.healthy ? std::string(" restarted and healthy.") : unhealthy));
    EXPECT_GT(registered_pid(port), 0) << "the new child stays registered, healthy or not";
  }
}

// Something else that answers /api/health on <port> with 200, as another
// user's server would: one thread, one answer per connection, on 127.0.0.1
// or [::1].
class HealthSquatter {
 public:
  // SO_REUSEADDR lets the bind succeed while earlier connections on the port linger, and on IPv6,
  // IPV6_V6ONLY keeps the socket off the IPv4 side. The serving thread starts only if both bind
  // and listen succeed.
  explicit HealthSquatter(std::uint16_t port, int family = AF_INET) {
    fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    int bound;
    if (family == AF_INET6) {
      ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(port);
      a.sin6_addr = in6addr_loopback;
      bound = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      bound = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    listening_ = bound == 0 && ::listen(fd_, 16) == 0;
    if (listening_) thread_ = std::thread([this] { serve(); });
  }
  // Joins the serving thread before closing fd_, so serve() never uses a closed descriptor.
  ~HealthSquatter() {
    ::shutdown(fd_, SHUT_RDWR);  // ends the blocked accept
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  bool listening() const { return listening_; }
  bool asked() const { return asked_; }

 private:
  // Reads each connection until the blank line that ends the headers or the end of input, and sets
  // asked_ if any bytes arrived. It answers 200 with "{}" whatever was asked and closes after each
  // reply. A failed accept, as after shutdown, ends the loop.
  void serve() {
    for (;;) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      char buf[4096];
      std::string request;
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      if (!request.empty()) asked_ = true;
      const std::string_view answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
      [[maybe_unused]] ssize_t ignored = ::write(c, answer.data(), answer.size());
      ::close(c);
    }
  }
  int fd_ = -1;
  bool listening_ = false;
  // Atomic because serve() sets it on its own thread while the test reads it from the main thread.
  std::atomic<bool> asked_{false};
  std::thread thread_;
};

// The message tail for a child that was started but gave no health answer within the budget.
const std::string kUnhealthy =
    " was (re)started but has not answered /api/health yet. If a product app already owns this port, quit it and "
    "try again.";

// Whether a child of this process has ended, collecting its status.
std::optional<int> ended_status(pid_t pid) {
  int status = 0;
  // WNOHANG returns at once. Any result other than pid gives no status: 0 while the child runs, -1
  // on error or when it was already reaped.
  return ::waitpid(pid, &status, WNOHANG) == pid ? std::optional<int>(status) : std::nullopt;
}

// The owner decision, on the facts /proc gives about a process holding the port.
TEST(BridgePortHolder, OnlyThisUsersProcessOfOurBridgeProgramIsOurs) {
  const fs::path exe = "/opt/corvane/resources/bridge/Corvane.Bridge";
  const uid_t me = 1000;
  using Id = platform::ProcessIdentity;
  struct Case {
    std::string what;
    std::optional<Id> holder;
    bool ours;
  };
  const std::vector<Case> cases = {
      {"this user, our Bridge program", Id{me, me, exe.string()}, true},
      {"this user, another program", Id{me, me, "/usr/bin/node"}, false},
      {"this user, a program of the same name elsewhere", Id{me, me, "/tmp/Corvane.Bridge"}, false},
      {"another user, our Bridge program", Id{1001, 1001, exe.string()}, false},
      {"another user's process with our effective id", Id{1001, me, exe.string()}, false},
      {"ours, running with another user's rights", Id{me, 0, exe.string()}, false},
      {"our program replaced since it started", Id{me, me, exe.string() + " (deleted)"}, false},
      {"facts unreadable (gone, or not ours to read)", std::nullopt, false},
  };
  // A holder counts as ours only when its facts were readable, both ids match the caller's, and
  // its program path equals exe exactly. A same-named program elsewhere and a path ending in "
  // (deleted)" both fail, and an empty exe makes nothing ours.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(is_own_bridge(c.holder, me, exe), c.ours);
  }
  EXPECT_FALSE(is_own_bridge(Id{me, me, ""}, me, fs::path())) << "no program of ours: nothing is ours";
}

// The kernel's tables read back as the addresses a request can be sent to.
TEST(BridgePortHolder, ListeningSocketsNameTheirAddress) {
  struct Case {
    int family;
    bool any;
    std::string host;
  };
  const std::vector<Case> cases = {
      {AF_INET, false, "127.0.0.1"},
      {AF_INET, true, "127.0.0.1"},
      {AF_INET6, false, "[::1]"},
      {AF_INET6, true, "[::1]"},
  };
  // Whether bound to loopback or to the any-address, the socket must appear once with the loopback
  // host usable in a request, bracketed for IPv6. It must be traced to this process, and closing
  // it must empty the table for the port.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host + (c.any ? " (any address)" : ""));
    const std::uint16_t port = free_bridge_port();
    const int fd = ::socket(c.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    int rc;
    if (c.family == AF_INET6) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(port);
      a.sin6_addr = c.any ? in6addr_any : in6addr_loopback;
      rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      a.sin_addr.s_addr = htonl(c.any ? INADDR_ANY : INADDR_LOOPBACK);
      rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ASSERT_EQ(rc, 0) << std::strerror(errno);
    ASSERT_EQ(::listen(fd, 4), 0);
    const auto sockets = platform::listening_sockets(port);
    ASSERT_EQ(sockets.size(), 1u);
    EXPECT_EQ(sockets[0].host, c.host);
    EXPECT_EQ(platform::sockets_held_by(::getpid(), sockets).size(), 1u);
    EXPECT_EQ(platform::socket_holders(sockets), std::vector<pid_t>{::getpid()});
    ::close(fd);
    EXPECT_TRUE(platform::listening_sockets(port).empty());
  }
}

// A restart of a port that another process holds: only the launcher's own
// Bridge left by an earlier run is stopped, and only the new child's own
// answer counts as healthy.
TEST_F(BridgeOps, AnEarlierRunsBridgeIsReplacedAndAnyOtherHolderIsLeftAlone) {
  {
    SCOPED_TRACE("our Bridge, left by an earlier run, is stopped and the new one answers");
    const std::uint16_t port = free_bridge_port();
    // Starts the real Bridge without registering it, so the restart finds the port held by an
    // unregistered process of our own program.
    auto left = spawn_bridge(kBridge, port, bridge_log_path(port));  // started, never registered
    ASSERT_TRUE(left.has_value()) << left.error();
    ASSERT_TRUE(poll_bridge_health(port, quick())) << "the earlier Bridge answers";
    auto r = restart(port);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ((*r)["healthy"], true);
    EXPECT_EQ((*r)["message"], "Bridge on :" + std::to_string(port) + " restarted and healthy.");
    const auto status = ended_status(left->pid);
    ASSERT_TRUE(status.has_value()) << "the earlier Bridge has ended";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "on SIGTERM, in its own time";
    // The handle is given the status that ended_status just collected, since that reap already
    // took the child.
    left->exit_status = status;
    const pid_t now = registered_pid(port);
    EXPECT_NE(now, left->pid);
    // group_listen_hosts lists where the new child's process group listens; here that is IPv4
    // loopback only.
    EXPECT_EQ(platform::group_listen_hosts(now, port), std::vector<std::string>{"127.0.0.1"});
  }
  {
    SCOPED_TRACE("our Bridge program that ignores SIGTERM is killed after the grace");
    EnvGuard knobs;
    knobs.set("CORVANE_BRIDGE_BIN", kTestBridge.string());
    knobs.set("CORVANE_TEST_BRIDGE_IGNORE_SIGTERM", "1");
    const std::uint16_t port = free_bridge_port();
    auto left = spawn_bridge(kTestBridge, port, bridge_log_path(port));
    ASSERT_TRUE(left.has_value()) << left.error();
    ASSERT_TRUE(poll_bridge_health(port, quick()));
    // The ignore knob applies only to the earlier child; it is unset before the restart, so the
    // new child is a normal one.
    knobs.unset("CORVANE_TEST_BRIDGE_IGNORE_SIGTERM");
    auto r = restart(port);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ((*r)["healthy"], true);
    const auto status = ended_status(left->pid);
    ASSERT_TRUE(status.has_value());
    // SIGKILL in the status shows the restart waited out the 100 ms grace from quick() and then
    // killed the child.
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
    left->exit_status = status;
  }
  {
    SCOPED_TRACE("another program of this user holds the port and answers: never stopped, never our health");
    const std::uint16_t port = free_bridge_port();
    HealthSquatter squatter(port);  // held by this test process: a signal would end the test
    ASSERT_TRUE(squatter.listening());
    BridgeTimings long_budget = quick();
    // A 120 s budget makes a fast return meaningful: the restart must end because the new child
    // exits, not because time runs out.
    long_budget.health_budget = 120s;
    const auto before = std::chrono::steady_clock::now();
    auto r = restart(port, long_budget);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ((*r)["healthy"], false);
    // Health is false and the message names the port as taken, even though the squatter answers
    // /api/health with 200.
    EXPECT_EQ((*r)["message"], "Bridge on :" + std::to_string(port) + " could not start: port " +
                                   std::to_string(port) + " is in use by another program.")
        << "its answer is no Bridge's";
    EXPECT_LT(std::chrono::steady_clock::now() - before, long_budget.health_budget)
        << "the child could not listen and exited, which ended the wait";
    EXPECT_TRUE(registered_status(port).has_value()) << "the exited child was collected";
    // Afterwards only this process holds the port, so the squatter was never signalled.
    EXPECT_EQ(platform::socket_holders(platform::listening_sockets(port)), std::vector<pid_t>{::getpid()});
  }
  {
    SCOPED_TRACE("another server answers while the child runs without listening");
    const std::uint16_t port = free_bridge_port();
    HealthSquatter squatter(port);
    ASSERT_TRUE(squatter.listening());
    // A script that only sleeps, so the child keeps running but never listens.
    const fs::path quiet = home / "quiet-bridge";
    {
      std::ofstream script(quiet);
      script << "#!/bin/sh\nexec sleep 60\n";
    }
    fs::permissions(quiet, fs::perms::owner_all);
    EnvGuard bin;
    bin.set("CORVANE_BRIDGE_BIN", quiet.string());
    BridgeTimings t = quick();
    t.health_budget = 1500ms;
    auto r = restart(port, t);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ((*r)["healthy"], false);
    EXPECT_EQ((*r)["message"], "Bridge on :" + std::to_string(port) + kUnhealthy);
    EXPECT_TRUE(alive(registered_pid(port))) << "the child runs on, registered";
    EXPECT_FALSE(squatter.asked()) << "nothing is asked while the child listens nowhere";
  }
  {
    SCOPED_TRACE("a server on [::1] answers while the child listens on 127.0.0.1 and does not");
    const std::uint16_t port = free_bridge_port();
    HealthSquatter squatter(port, AF_INET6);
    ASSERT_TRUE(squatter.listening());
    EnvGuard knobs;
    knobs.set("CORVANE_BRIDGE_BIN", kTestBridge.string());
    knobs.set("CORVANE_TEST_BRIDGE_NEVER_ANSWER", "1");
    BridgeTimings t = quick();
    t.health_request = 300ms;
    t.health_budget = 1500ms;
    auto r = restart(port, t);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ((*r)["healthy"], false);
    EXPECT_EQ((*r)["message"], "Bridge on :" + std::to_string(port) + kUnhealthy);
    // The child's group listens on IPv4 loopback only, which is the host the health request has to
    // use.
    EXPECT_EQ(platform::group_listen_hosts(registered_pid(port), port), std::vector<std::string>{"127.0.0.1"});
    EXPECT_FALSE(squatter.asked()) << "the request went to the child's own address";
  }
  {
    // Whichever family the name localhost resolves to first, one of these two
    // cases puts the other server there.
    SCOPED_TRACE("a server on 127.0.0.1 answers while the child listens on [::1] and does not");
    const std::uint16_t port = free_bridge_port();
    HealthSquatter squatter(port, AF_INET);
    ASSERT_TRUE(squatter.listening());
    const fs::path v6_only = home / "v6-bridge";
    {
      std::ofstream script(v6_only);
      // A script server that listens only on ::1 at the given port and never answers HTTP.
      script << "#!/bin/sh\nexec node -e \"require('net').createServer(() => {})"
                ".listen(Number(process.env.CORVANE_BRIDGE_PORT), '::1')\"\n";
    }
    fs::permissions(v6_only, fs::perms::owner_all);
    EnvGuard bin;
    bin.set("CORVANE_BRIDGE_BIN", v6_only.string());
    BridgeTimings t = quick();
    t.health_request = 300ms;
    t.health_budget = 3000ms;
    auto r = restart(port, t);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ((*r)["healthy"], false);
    EXPECT_EQ(platform::group_listen_hosts(registered_pid(port), port), std::vector<std::string>{"[::1]"});
    EXPECT_FALSE(squatter.asked()) << "the request went to the child's own address";
  }
}

// Another user's process running our very Bridge program holds the port: it
// is not this user's to stop.
TEST_F(BridgeOps, AnotherUsersBridgeOnThePortIsNeverSignalled) {
  // Skipped without root, since only root can start a process as uid 65534.
  if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const std::uint16_t port = free_bridge_port();
  const fs::path out = home / "their-bridge.log";
  const int log = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(log, 0);
  const std::string port_var = "CORVANE_BRIDGE_PORT=" + std::to_string(port);
  // The forked child sends its output to the log, leads its own group, drops to uid and gid 65534,
  // and execs the real Bridge with only the port variable. Exit 2 means the switch of ids failed,
  // and exit 3 means exec failed.
  const pid_t theirs = ::fork();
  if (theirs == 0) {
    ::dup2(log, 1);
    ::dup2(log, 2);
    ::setpgid(0, 0);
    // setgid must come before setuid, because once the uid is dropped the process can no longer
    // change its group.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(2);
    char* argv[] = {const_cast<char*>(kBridge.c_str()), nullptr};
    char* envp[] = {const_cast<char*>(port_var.c_str()), nullptr};
    ::execve(kBridge.c_str(), argv, envp);
    _exit(3);
  }
  ::close(log);
  ASSERT_GT(theirs, 0);
  // Waits until their Bridge reports that it listens, so the port is already held when the restart
  // runs.
  ASSERT_TRUE(wait_for_text(out, "listening on")) << read_file(out);

  auto r = restart(port);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ((*r)["healthy"], false);
  EXPECT_EQ((*r)["message"], "Bridge on :" + std::to_string(port) + kUnhealthy);
  EXPECT_FALSE(ended_status(theirs).has_value()) << "their Bridge runs on";
  EXPECT_EQ(read_file(out).find("stopping"), std::string::npos) << "and got no signal";
  // The new child failed to bind, as its own log shows, while the reply stays the generic
  // not-yet-healthy message.
  EXPECT_NE(read_file(log_of(port)).find("Address already in use"), std::string::npos) << read_file(log_of(port));

  ::kill(theirs, SIGKILL);
  ::waitpid(theirs, nullptr, 0);
}

// The health request follows redirects as the client does by default: to http and https, nowhere else.
TEST(BridgeHealth, FollowsRedirectsOfTheDefaultPolicy) {
  corvane::testing::StandinServer site("account_site.mjs");
  // The port is the digits after the last ':' of the server's base address.
  const auto port = static_cast<std::uint16_t>(std::stoi(site.base().substr(site.base().rfind(':') + 1)));
  BridgeTimings t = quick();
  t.health_budget = 1500ms;
  struct Case {
    std::string what;
    std::string location;
    bool healthy;
  };
  const std::vector<Case> cases = {
      {"to a path on the same server", "/api/health/ready", true},
      {"to an absolute http address", site.base() + "/api/health/ready", true},
      {"to another scheme", "ftp://127.0.0.1/api/health", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    site.reset();
    // Each case resets the server and answers /api/health with a 307 to location. A same-server
    // path and an absolute http address are followed to the 200. An ftp location ends unhealthy,
    // after the first request has been seen.
    site.reply("/api/health", {{"status", 307}, {"headers", {{"location", c.location}}}, {"body", ""}});
    site.reply("/api/health/ready", {{"status", 200}, {"body", "{}"}});
    EXPECT_EQ(poll_bridge_health(port, t), c.healthy);
    const auto seen = site.requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0]["target"], "/api/health");
    if (c.healthy) {
      EXPECT_EQ(seen.back()["target"], "/api/health/ready");
    }
  }
}

// /bin/true exits at once, and health polling collects its status, so the registry already holds
// it and no zombie is left.
TEST_F(BridgeOps, AChildThatEndedByItselfIsReapedAndNeverSignalled) {
  env.set("CORVANE_BRIDGE_BIN", "/bin/true");
  const std::uint16_t port = free_bridge_port();
  BridgeTimings t = quick();
  t.health_request = 200ms;
  t.health_budget = 3s;
  ASSERT_TRUE(restart(port, t).has_value());
  const pid_t pid = registered_pid(port);
  auto status = registered_status(port);
  ASSERT_TRUE(status.has_value()) << "collected while polling: no zombie is left";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  EXPECT_FALSE(alive(pid));
  EXPECT_TRUE(our_children().empty());

  // Its handle records the status, so the stop sequence leaves the (possibly reused) pid alone.
  auto child = take_bridge_child(state, port);
  ASSERT_TRUE(child.has_value());
  const auto before = std::chrono::steady_clock::now();
  // A 10 s grace that returns well within 10 s shows that no waiting happens for a child whose
  // status is already recorded.
  stop_bridge_child(*child, 10s);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 10s) << "no grace period for an ended child";
}

// A child ignoring SIGTERM ends by SIGKILL after the 100 ms grace, and a normal child exits 0
// within 3 s. In both cases the status is recorded and the pid is gone.
TEST_F(BridgeOps, StopSequenceKillsAChildThatIgnoresSigterm) {
  struct Case {
    bool ignore_sigterm;
    std::chrono::milliseconds grace;
  };
  const std::vector<Case> cases = {{true, 100ms}, {false, 3000ms}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ignore_sigterm ? "ignores SIGTERM" : "ends on SIGTERM");
    EnvGuard knobs;
    if (c.ignore_sigterm) knobs.set("CORVANE_TEST_BRIDGE_IGNORE_SIGTERM", "1");
    const std::uint16_t port = free_bridge_port();
    const fs::path log = log_of(port);
    auto child = spawn_bridge(kTestBridge, port, bridge_log_path(port));
    ASSERT_TRUE(child.has_value()) << child.error();
    ASSERT_TRUE(wait_for_text(log, "listening on")) << read_file(log);
    stop_bridge_child(*child, c.grace);
    ASSERT_TRUE(child->exit_status.has_value());
    if (c.ignore_sigterm) {
      EXPECT_TRUE(WIFSIGNALED(*child->exit_status) && WTERMSIG(*child->exit_status) == SIGKILL);
    } else {
      EXPECT_TRUE(WIFEXITED(*child->exit_status) && WEXITSTATUS(*child->exit_status) == 0);
    }
    EXPECT_FALSE(alive(child->pid));
  }
}

TEST_F(BridgeOps, OverlappingRestartsOfOnePortLeaveOneRunningChild) {
  const std::uint16_t port = free_bridge_port();
  constexpr int kOverlapping = 3;
  // Each thread gets its own limiter so the overlapping calls are not refused by rate; only the
  // Bridge state is shared.
  std::vector<RateLimitState> rates(kOverlapping);
  std::vector<std::optional<Result<nlohmann::json>>> results(kOverlapping);
  std::vector<std::thread> threads;
  for (int i = 0; i < kOverlapping; ++i) {
    threads.emplace_back([&, i] { results[i] = restart_bridge_with(rates[i], state, port, quick()); });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : results) {
    ASSERT_TRUE(r->has_value()) << r->error();
    EXPECT_TRUE((**r)["spawned"].get<bool>());
  }
  // The other children were stopped and reaped: neither orphaned nor zombies.
  const pid_t registered = registered_pid(port);
  EXPECT_GT(registered, 0);
  // Exactly one child process remains, and it is the registered one.
  EXPECT_EQ(our_children(), std::vector<pid_t>{registered});
}

TEST_F(BridgeOps, StoringOverAHandleReleasesItWithoutStoppingIt) {
  const std::uint16_t port = free_bridge_port();
  auto first = spawn_bridge(kBridge, port, bridge_log_path(port));
  ASSERT_TRUE(first.has_value());
  const pid_t pid = first->pid;
  // Storing over an existing entry drops the old handle without stopping its process. A handle
  // built from the pid then stops it, so the test leaves no child behind.
  store_bridge_child(state, port, std::move(*first));
  BridgeChild other;
  other.pid = -1;
  store_bridge_child(state, port, std::move(other));
  EXPECT_TRUE(alive(pid));
  BridgeChild cleanup;
  cleanup.pid = pid;
  stop_bridge_child(cleanup, 0ms);
}

// A frozen clock puts all calls in one window. The calls that fail the port check still count
// toward the limit, and the call past it is refused for rate before the port is checked.
TEST_F(BridgeOps, TheRateCheckComesFirst) {
  RateLimitState strict;
  RateLimitState::Instant now{};
  strict.now = [&] { return now; };
  for (int i = 0; i < kRateLimitPerSecond; ++i) {
    auto r = restart_bridge_with(strict, state, 1, quick());
    ASSERT_EQ(r.error(), "Port 1 is outside the Bridge range 5000-9999.");
  }
  auto refused = restart_bridge_with(strict, state, 1, quick());
  EXPECT_EQ(refused.error(), "rate-limited: max 10 calls/sec for `restart_bridge`");
}

TEST_F(BridgeOps, LogFolderFollowsHome) {
  // Forming the path also creates the logs folder.
  EXPECT_EQ(bridge_log_path(5100), home / ".corvane" / "logs" / "bridge-5100.log");
  EXPECT_TRUE(fs::is_directory(home / ".corvane" / "logs"));
  env.unset("HOME");
  const fs::path before = fs::current_path();
  fs::current_path(home);
  // With HOME unset the path starts at ".", so the folder is made under the working directory.
  EXPECT_EQ(bridge_log_path(5100), fs::path(".") / ".corvane" / "logs" / "bridge-5100.log");
  EXPECT_TRUE(fs::is_directory(home / ".corvane" / "logs"));
  fs::current_path(before);
}

}  // namespace
}  // namespace corvane
