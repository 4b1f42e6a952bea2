// Whether a loopback port holds a running Bridge: a connect to 127.0.0.1
// under a deadline, then, when something accepts, one GET of /api/health. A
// listener is a Bridge only when it answers as one: any program can accept a
// connection on a Bridge port.
#pragma once
#include <chrono>
#include <cstdint>
#include <string_view>

namespace corvane {

// What holds a port, as the health route tells.
enum class PortListener {
  None,            // nothing accepts a connection
  Bridge,          // a Bridge that answers healthy
  BridgeNotReady,  // a Bridge's reply envelope, but not healthy yet (starting)
  Other,           // something else: no reply, or a reply no Bridge gives
};

// The command's text for it: "none", "bridge", "bridge-not-ready", "other".
std::string_view port_listener_text(PortListener listener);

struct HealthProbeOutcome {
  bool reachable = false;  // a connection was accepted
  std::uint32_t latency_ms = 0;  // whole milliseconds from the start to the connect's outcome
  PortListener listener = PortListener::None;
};

inline constexpr std::chrono::milliseconds kHealthProbeTimeout{200};
// A Bridge answers its health route at once; a listener that has not
// answered by then is not one that can serve the pages either.
inline constexpr std::chrono::milliseconds kHealthReplyTimeout{1500};

// The connect alone: `reachable` and `latency_ms` (the listener is None, or
// Other when something accepts). Non-blocking with its own small event loop
// on the calling thread, so it never waits on the shared pool's workers.
HealthProbeOutcome probe_loopback_port(std::uint16_t port, std::chrono::milliseconds timeout = kHealthProbeTimeout);

// The connect, then the health request when something accepted.
HealthProbeOutcome probe_bridge_port(std::uint16_t port, std::chrono::milliseconds connect_timeout = kHealthProbeTimeout,
                                     std::chrono::milliseconds reply_timeout = kHealthReplyTimeout);

// Who answered GET /api/health with this status and body: the Bridge's reply
// is its envelope {success, data, error}; healthy, `data` names the service
// "Corvane.Bridge" with the status "healthy".
PortListener classify_health_reply(long status, std::string_view body);

}  // namespace corvane
