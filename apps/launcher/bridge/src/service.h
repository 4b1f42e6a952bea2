// The Bridge's HTTP interface: the health route, agent runs, journeys and the
// assistant settings, each answered with the reply envelope.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "assistant_settings.h"
#include "http.h"

namespace corvane::bridge {

struct ServiceInfo {
  std::uint16_t port = 0;
  std::string registry_mode;  // CORVANE_BRIDGE_REGISTRY_MODE
  std::string environment;    // ASPNETCORE_ENVIRONMENT
};

// How many finished runs each product keeps; reported with the run list.
inline constexpr int kRunRetentionLimit = 50;

class BridgeService {
 public:
  explicit BridgeService(ServiceInfo info) : info_(std::move(info)) {}

  // One request in, one response out. Requests that do not name the loopback
  // host, and state-changing requests from a foreign origin, are refused
  // before any route runs.
  HttpResponse handle(const HttpRequest& request);

  // While this returns false the health route answers 503 (a Bridge that is
  // still starting). Unset: always ready.
  std::function<bool()> ready;

  const ServiceInfo& info() const { return info_; }

 private:
  HttpResponse route(const HttpRequest& request);

  ServiceInfo info_;
  AssistantSettings settings_;
};

}  // namespace corvane::bridge
