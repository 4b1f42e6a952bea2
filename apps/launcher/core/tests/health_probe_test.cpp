// The loopback port probe against real listeners on 127.0.0.1.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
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
  Listener l(16);
  RateLimitState rate;
  RateLimitState::Instant now{};
  rate.now = [&] { return now; };
  for (int i = 0; i < kRateLimitPerSecond; ++i) {
    auto r = corvane_health_probe(rate, l.port);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ((*r)["reachable"], true);
    EXPECT_TRUE((*r)["latencyMs"].is_number_unsigned());
    EXPECT_EQ(r->size(), 2u);
  }
  auto refused = corvane_health_probe(rate, l.port);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "rate-limited: max 10 calls/sec for `corvane_health_probe`");
}

}  // namespace
}  // namespace corvane
