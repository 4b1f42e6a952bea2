#include "src/bridges/health_probe.h"

#include <algorithm>
#include <limits>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "src/app/commands.h"
#include "src/app/rate_limit.h"

namespace corvane {

HealthProbeOutcome probe_loopback_port(std::uint16_t port, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();

  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  asio::steady_timer deadline(io);
  bool connected = false;
  bool done = false;

  deadline.expires_at(start + timeout);
  deadline.async_wait([&](std::error_code ec) {
    if (ec || done) return;
    done = true;
    std::error_code ignored;
    socket.close(ignored);  // cancels the connect
  });
  socket.async_connect({asio::ip::address_v4::loopback(), port}, [&](std::error_code ec) {
    if (done) return;
    done = true;
    connected = !ec;
    deadline.cancel();
  });
  io.run();

  std::error_code ignored;
  socket.close(ignored);

  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  const auto capped = std::clamp<long long>(elapsed, 0, std::numeric_limits<std::uint32_t>::max());
  return {connected, static_cast<std::uint32_t>(capped)};
}

Result<nlohmann::ordered_json> corvane_health_probe(RateLimitState& rate, std::uint16_t port) {
  if (auto refused = check_rate_limit(rate, "corvane_health_probe")) return std::unexpected(*refused);
  const HealthProbeOutcome outcome = probe_loopback_port(port);
  nlohmann::ordered_json result = nlohmann::ordered_json::object();
  result["reachable"] = outcome.reachable;
  result["latencyMs"] = outcome.latency_ms;
  return result;
}

}  // namespace corvane
