#include "src/bridges/health_probe.h"

#include <algorithm>
#include <limits>
#include <string>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <nlohmann/json.hpp>

#include "lib/http_client.h"
#include "src/app/commands.h"
#include "src/app/rate_limit.h"

namespace corvane {
namespace {

// A health reply is a few hundred bytes; anything much longer is no Bridge's.
constexpr std::size_t kHealthReplyMax = 16 * 1024;

bool is_text_member(const nlohmann::json& object, const char* name, std::string_view value) {
  const auto it = object.find(name);
  // True only when the member exists, is a JSON string and equals value exactly; a number or a
  // missing member gives false.
  return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == value;
}

}  // namespace

std::string_view port_listener_text(PortListener listener) {
  switch (listener) {
    case PortListener::None: return "none";
    case PortListener::Bridge: return "bridge";
    case PortListener::BridgeNotReady: return "bridge-not-ready";
    case PortListener::Other: return "other";
  }
  // Reached only for a value outside the four enumerators, which is reported as "other".
  return "other";
}

PortListener classify_health_reply(long status, std::string_view body) {
  // With exceptions off, bad JSON parses to a discarded value, which is not an object, so any
  // non-JSON body gives Other.
  const nlohmann::json reply = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!reply.is_object()) return PortListener::Other;
  const auto success = reply.find("success");
  if (success == reply.end() || !success->is_boolean()) return PortListener::Other;
  // An error member, when present, must be an object with a string message, even on a success
  // reply; otherwise the body is not the envelope.
  if (const auto error = reply.find("error"); error != reply.end()) {
    if (!error->is_object()) return PortListener::Other;
    const auto message = error->find("message");
    if (message == error->end() || !message->is_string()) return PortListener::Other;
  }
  // Example: status 200 with
  // {"success":true,"data":{"service":"Corvane.Bridge","status":"healthy"}} gives Bridge; the same
  // envelope with any other data gives Other.
  if (status >= 200 && status <= 299 && success->get<bool>()) {
    const auto data = reply.find("data");
    if (data != reply.end() && data->is_object() && is_text_member(*data, "service", "Corvane.Bridge") &&
        is_text_member(*data, "status", "healthy")) {
      return PortListener::Bridge;
    }
    return PortListener::Other;
  }
  // A Bridge that is starting answers its health route with an error envelope.
  if (!success->get<bool>() && reply.contains("error") && (status < 200 || status > 299)) return PortListener::BridgeNotReady;
  return PortListener::Other;
}

HealthProbeOutcome probe_loopback_port(std::uint16_t port, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();

  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  asio::steady_timer deadline(io);
  bool connected = false;
  bool done = false;

  deadline.expires_at(start + timeout);
  // Whichever handler runs first sets done, and the other then returns, so only the first outcome
  // counts. Closing the socket makes the pending connect complete with an error, which is then
  // ignored.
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
    // Cancelling the timer makes its handler run at once with an error, so io.run need not wait
    // out the deadline.
    deadline.cancel();
  });
  io.run();

  std::error_code ignored;
  socket.close(ignored);

  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  // Clamped into the uint32 range before narrowing, so a huge elapsed time saturates instead of
  // wrapping.
  const auto capped = std::clamp<long long>(elapsed, 0, std::numeric_limits<std::uint32_t>::max());
  return {connected, static_cast<std::uint32_t>(capped), connected ? PortListener::Other : PortListener::None};
}

HealthProbeOutcome probe_bridge_port(std::uint16_t port, std::chrono::milliseconds connect_timeout,
                                     std::chrono::milliseconds reply_timeout) {
  HealthProbeOutcome outcome = probe_loopback_port(port, connect_timeout);
  if (!outcome.reachable) return outcome;

  http::Request request;
  request.method = "GET";
  // The address the connect reached, so the answer is from the same listener
  // (localhost may name [::1] first, where another program can listen).
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/api/health";
  request.no_proxy = true;  // loopback: never through an environment proxy
  request.redirects = http::Redirects::None;
  request.connect_timeout = connect_timeout;
  request.total_timeout = reply_timeout;
  request.max_body = kHealthReplyMax;
  auto response = http::perform(request);
  if (response) {
    // The status and body decide the listener; reachable and latency_ms keep the connect's values.
    outcome.listener = classify_health_reply(response->status(), response->body);
    return outcome;
  }
  // A listener that went away between the connect and the request left the
  // port free; one that is still there answered nothing a Bridge answers.
  if (!probe_loopback_port(port, connect_timeout).reachable) outcome.listener = PortListener::None;
  return outcome;
}

Result<nlohmann::ordered_json> corvane_health_probe(RateLimitState& rate, std::uint16_t port) {
  if (auto refused = check_rate_limit(rate, "corvane_health_probe")) return std::unexpected(*refused);
  const HealthProbeOutcome outcome = probe_bridge_port(port);
  // ordered_json keeps insertion order, so the reply lists reachable, latencyMs and listener in
  // that order.
  nlohmann::ordered_json result = nlohmann::ordered_json::object();
  result["reachable"] = outcome.reachable;
  result["latencyMs"] = outcome.latency_ms;
  result["listener"] = std::string(port_listener_text(outcome.listener));
  return result;
}

}  // namespace corvane
