// Whether anything accepts TCP connections on a loopback port: a connect to
// 127.0.0.1 under a deadline, closed at once, no data sent.
#pragma once
#include <chrono>
#include <cstdint>

namespace corvane {

struct HealthProbeOutcome {
  bool reachable = false;
  std::uint32_t latency_ms = 0;  // whole milliseconds from the start, both outcomes
};

inline constexpr std::chrono::milliseconds kHealthProbeTimeout{200};

// The connect is non-blocking with its own small event loop on the calling
// thread, so it never waits on the shared pool's workers.
HealthProbeOutcome probe_loopback_port(std::uint16_t port, std::chrono::milliseconds timeout = kHealthProbeTimeout);

}  // namespace corvane
