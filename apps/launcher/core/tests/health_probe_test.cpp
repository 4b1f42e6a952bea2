// The loopback port probe against real listeners on 127.0.0.1: a connect,
// then the health route, which only a Bridge answers as a Bridge.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "src/app/commands.h"
#include "src/bridges/health_probe.h"
#include "src/app/rate_limit.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

struct Listener {
  int fd = -1;
  std::uint16_t port = 0;
  explicit Listener(int backlog) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, backlog);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd); }
};

std::uint16_t port_without_listener() {
  Listener l(1);
  return l.port;  // closed again when `l` goes
}

TEST(HealthProbe, ReachableOnlyWhenAConnectionIsAccepted) {
  Listener open(16);
  const std::uint16_t closed = port_without_listener();
  struct Case {
    std::string what;
    std::uint16_t port;
    bool reachable;
  };
  const std::vector<Case> cases = {
      {"a listener", open.port, true},
      {"nothing listens", closed, false},
      {"port 0", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HealthProbeOutcome o = probe_loopback_port(c.port);
    EXPECT_EQ(o.reachable, c.reachable);
  }
}

TEST(HealthProbe, TheListenerSeesAConnectionClosedWithoutData) {
  Listener l(16);
  ASSERT_TRUE(probe_loopback_port(l.port).reachable);
  pollfd p{l.fd, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 30000), 1);
  const int conn = ::accept4(l.fd, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(conn, 0);
  pollfd c{conn, POLLIN, 0};
  ASSERT_EQ(::poll(&c, 1, 30000), 1);
  char byte;
  EXPECT_EQ(::recv(conn, &byte, 1, 0), 0) << "closed at once, nothing sent";
  ::close(conn);
}

TEST(HealthProbe, AConnectThatHangsEndsAtTheDeadline) {
  // A listener whose queue is full leaves further connection attempts pending.
  Listener l(0);
  const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(l.port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a);
  pollfd p{filler, POLLOUT, 0};
  ASSERT_EQ(::poll(&p, 1, 30000), 1);

  const HealthProbeOutcome o = probe_loopback_port(l.port, 200ms);
  EXPECT_FALSE(o.reachable);
  EXPECT_GE(o.latency_ms, 200u) << "the time-out, not a refusal";
  ::close(filler);
}

TEST(HealthProbe, CommandResultAndRateCheck) {
  const std::uint16_t closed = port_without_listener();
  RateLimitState rate;
  RateLimitState::Instant now{};
  rate.now = [&] { return now; };
  for (int i = 0; i < kRateLimitPerSecond; ++i) {
    auto r = corvane_health_probe(rate, closed);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ((*r)["reachable"], false);
    EXPECT_TRUE((*r)["latencyMs"].is_number_unsigned());
    EXPECT_EQ((*r)["listener"], "none");
    EXPECT_EQ(r->size(), 3u);
  }
  auto refused = corvane_health_probe(rate, closed);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "rate-limited: max 10 calls/sec for `corvane_health_probe`");
}

// ---- who holds the port ----

// A loopback HTTP server that gives every connection the same raw answer
// (none at all when it is empty: it reads and keeps the connection open).
class CannedServer {
 public:
  explicit CannedServer(std::string answer) : listener_(16), answer_(std::move(answer)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~CannedServer() {
    stop_ = true;
    ::shutdown(listener_.fd, SHUT_RDWR);  // ends the blocked accept
    thread_.join();
    for (int c : held_) ::close(c);
  }
  std::uint16_t port() const { return listener_.port; }
  int requests() const { return requests_; }

 private:
  void serve() {
    while (!stop_) {
      const int c = ::accept4(listener_.fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      if (request.starts_with("GET /api/health ")) ++requests_;
      if (answer_.empty()) {
        held_.push_back(c);
        continue;
      }
      [[maybe_unused]] ssize_t ignored = ::write(c, answer_.data(), answer_.size());
      ::close(c);
    }
  }
  Listener listener_;
  std::string answer_;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::vector<int> held_;
  std::thread thread_;
};

std::string http_answer(const std::string& status, const std::string& type, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

const std::string kBridgeHealthy =
    R"({"success":true,"data":{"status":"healthy","service":"Corvane.Bridge","port":5100,"registryMode":"sidecar","environment":"Production"}})";

TEST(HealthProbe, AListenerIsARunningBridgeOnlyWhenItAnswersAsOne) {
  struct Case {
    std::string what;
    std::string answer;
    PortListener listener;
  };
  const std::vector<Case> cases = {
      {"a web server's page for an unknown path",
       http_answer("404 File not found", "text/html", "<html><body>Error response</body></html>"), PortListener::Other},
      {"200 with a plain text", http_answer("200 OK", "text/plain", "OK"), PortListener::Other},
      {"200 with an envelope naming another service",
       http_answer("200 OK", "application/json", R"({"success":true,"data":{"status":"healthy","service":"web"}})"),
       PortListener::Other},
      {"200 with a Bridge's body but the status of a failure",
       http_answer("200 OK", "application/json",
                   R"({"success":false,"data":null,"error":{"code":"STARTING","message":"The Bridge is starting."}})"),
       PortListener::Other},
      {"a Bridge's healthy body under a failing status", http_answer("500 Internal Server Error", "application/json", kBridgeHealthy),
       PortListener::Other},
      {"a redirect", "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/api/health\r\nContent-Length: 0\r\n\r\n",
       PortListener::Other},
      {"not HTTP at all", "SSH-2.0-OpenSSH_9.2\r\n", PortListener::Other},
      {"a Bridge's healthy answer", http_answer("200 OK", "application/json", kBridgeHealthy), PortListener::Bridge},
      {"a Bridge that is starting",
       http_answer("503 Service Unavailable", "application/json",
                   R"({"success":false,"data":null,"error":{"code":"STARTING","message":"The Bridge is starting."}})"),
       PortListener::BridgeNotReady},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CannedServer server(c.answer);
    const HealthProbeOutcome o = probe_bridge_port(server.port());
    EXPECT_TRUE(o.reachable);
    EXPECT_EQ(port_listener_text(o.listener), port_listener_text(c.listener));
    EXPECT_EQ(server.requests(), 1) << "one GET of the health route";
  }
}

TEST(HealthProbe, AListenerThatNeverAnswersIsAnotherProgram) {
  CannedServer silent("");
  const auto before = std::chrono::steady_clock::now();
  const HealthProbeOutcome o = probe_bridge_port(silent.port(), 200ms, 400ms);
  EXPECT_TRUE(o.reachable);
  EXPECT_EQ(port_listener_text(o.listener), "other");
  EXPECT_LT(std::chrono::steady_clock::now() - before, 30s) << "the reply's time-out ends the wait";
}

TEST(HealthProbe, ReplyBodiesAsTheBridgeSpeaks) {
  struct Case {
    long status;
    std::string body;
    PortListener listener;
  };
  const std::vector<Case> cases = {
      {200, kBridgeHealthy, PortListener::Bridge},
      {204, kBridgeHealthy, PortListener::Bridge},
      {200, R"({"success":true,"data":{"status":"starting","service":"Corvane.Bridge"}})", PortListener::Other},
      {200, R"({"success":true,"data":["Corvane.Bridge"]})", PortListener::Other},
      {200, R"({"success":true})", PortListener::Other},
      {200, R"({"success":"true","data":{"status":"healthy","service":"Corvane.Bridge"}})", PortListener::Other},
      {503, R"({"success":false,"error":{"code":"STARTING","message":"The Bridge is starting."}})", PortListener::BridgeNotReady},
      {503, R"({"success":false,"error":{"code":"STARTING"}})", PortListener::Other},
      {503, R"({"success":false,"error":null})", PortListener::Other},
      {503, R"({"success":false})", PortListener::Other},
      {503, R"([{"success":false,"error":{"message":"x"}}])", PortListener::Other},
      {200, "", PortListener::Other},
      {200, "{\"success\":true,", PortListener::Other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    EXPECT_EQ(port_listener_text(classify_health_reply(c.status, c.body)), port_listener_text(c.listener));
  }
}

// The Bridge program this build ships, and the test Bridge held in its start.
class RunningBridge {
 public:
  RunningBridge(const std::filesystem::path& program, std::uint16_t port, std::vector<std::string> extra_env = {}) {
    std::vector<std::string> env = {"CORVANE_BRIDGE_PORT=" + std::to_string(port), "PATH=/usr/bin:/bin"};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = program.string();
    char* argv[] = {path.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~RunningBridge() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// Probes until the listener is up (the program needs a moment to listen).
HealthProbeOutcome probe_when_listening(std::uint16_t port) {
  for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
    const HealthProbeOutcome o = probe_bridge_port(port);
    if (o.reachable) return o;
    std::this_thread::sleep_for(20ms);
  }
  return {};
}

TEST(HealthProbe, TheRealBridgeReadsAsARunningBridge) {
  const std::filesystem::path bin = std::filesystem::path(CORVANE_BINARY_DIR) / "bin";
  {
    SCOPED_TRACE("the shipped Bridge");
    const std::uint16_t port = port_without_listener();
    RunningBridge bridge(bin / "Corvane.Bridge", port);
    ASSERT_TRUE(bridge.started());
    const HealthProbeOutcome o = probe_when_listening(port);
    EXPECT_TRUE(o.reachable);
    EXPECT_EQ(port_listener_text(o.listener), "bridge");
  }
  {
    SCOPED_TRACE("the test Bridge while it is starting");
    const std::uint16_t port = port_without_listener();
    RunningBridge bridge(bin / "corvane-test-bridge", port, {"CORVANE_TEST_BRIDGE_READY_AFTER_MS=600000"});
    ASSERT_TRUE(bridge.started());
    const HealthProbeOutcome o = probe_when_listening(port);
    EXPECT_TRUE(o.reachable);
    EXPECT_EQ(port_listener_text(o.listener), "bridge-not-ready");
  }
}

}  // namespace
}  // namespace corvane
