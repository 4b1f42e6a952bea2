/*
 * Turns one parsed HttpRequest into one HttpResponse. handle applies the Host and Origin checks.
 * route then splits and percent-decodes the path, matches it against a table of method and segment
 * patterns, and runs the matching handler; most handlers delegate to AssistantSettings. A handler
 * receives a Call holding the request, the segments matched by "*" and the JSON body. A path that
 * matches only under other methods gets 405 with an Allow header, and no match at all gets 404.
 * iso_now formats the current UTC time to the second.
 */
#include "service.h"

#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "envelope.h"

namespace corvane::bridge {

std::string iso_now() {
  // to_time_t drops fractions of a second. The result has the form YYYY-MM-DDTHH:MM:SSZ, 20
  // characters, which fits buf together with its terminating NUL.
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

namespace {

using nlohmann::json;

// Path segments after the leading "/", each percent-decoded; nullopt for a malformed escape.
std::optional<std::vector<std::string>> split_path(std::string_view path) {
  std::vector<std::string> out;
  // Assumes the path starts with '/'. The path is split before decoding, so an escaped %2F stays
  // inside its segment: "/api/ai/agent-runs/run%2F1/stop" gives five segments, with "run/1" as the
  // fourth.
  path.remove_prefix(1);
  for (;;) {
    auto slash = path.find('/');
    auto decoded = percent_decode(path.substr(0, slash));
    if (!decoded) return std::nullopt;
    out.push_back(std::move(*decoded));
    // A trailing slash leaves an empty last segment. For example, "/api/health/" gives
    // ["api","health",""], which matches no route.
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

// Any method not listed here, unknown ones included, counts as state-changing and goes through the
// Origin check.
bool state_changing(std::string_view method) { return method != "GET" && method != "HEAD" && method != "OPTIONS"; }

struct Call {
  // This is a reference, so a Call must not outlive the route() call that built it.
  const HttpRequest& request;
  std::vector<std::string> params;  // the segments matched by "*"
  json body;                        // the request body as an object ({} when empty)
};

struct Route {
  std::string_view method;
  std::vector<std::string_view> pattern;  // "*" matches one segment
  bool takes_body;
  std::function<HttpResponse(Call&)> run;
};

std::optional<std::vector<std::string>> match(const Route& r, const std::vector<std::string>& segments) {
  // Example: pattern {api, ai, agent-runs, *, stop} against [api, ai, agent-runs, run/1, stop]
  // returns ["run/1"]. The method is compared by the caller, not here.
  if (r.pattern.size() != segments.size()) return std::nullopt;
  std::vector<std::string> params;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (r.pattern[i] == "*") {
      // An empty segment never fills a parameter, so "/api/ai/agent-runs//stop" matches no route.
      if (segments[i].empty()) return std::nullopt;
      params.push_back(segments[i]);
    } else if (r.pattern[i] != segments[i]) {
      return std::nullopt;
    }
  }
  return params;
}

}  // namespace

HttpResponse BridgeService::handle(const HttpRequest& request) {
  // Exactly one Host header is required. A missing Host and two or more Host headers are both
  // refused before any value is examined.
  if (request.header_count("Host") != 1 || !is_loopback_host(*request.header("Host"))) {
    return error_reply(403, "FORBIDDEN_HOST", "Requests must name the loopback host.");
  }
  if (state_changing(request.method)) {
    // Origin is checked only for state-changing methods. A request with no Origin passes, and two
    // or more Origin headers are refused whatever their values.
    const std::size_t origins = request.header_count("Origin");
    if (origins > 1 || (origins == 1 && !is_loopback_origin(*request.header("Origin")))) {
      return error_reply(403, "FORBIDDEN_ORIGIN", "Requests from other origins are refused.");
    }
  }
  return route(request);
}

HttpResponse BridgeService::route(const HttpRequest& request) {
  AssistantSettings& s = settings_;
  // The table is rebuilt on every call. Its handlers capture this and settings_ by reference, and
  // they run inside this call, before the table is destroyed.
  const std::vector<Route> routes = {
      {"GET", {"api", "health"}, false,
       [this](Call&) {
         // When ready is unset, the health route always answers healthy.
         if (ready && !ready()) return error_reply(503, "STARTING", "The Bridge is starting.");
         return ok_reply({{"status", "healthy"},
                          {"service", "Corvane.Bridge"},
                          {"port", info_.port},
                          {"registryMode", info_.registry_mode},
                          {"environment", info_.environment}});
       }},
      // Agent runs: this Bridge runs no agents itself, so the list is empty.
      {"GET", {"api", "ai", "agent-runs"}, false,
       [](Call&) { return ok_reply({{"runs", json::array()}, {"retentionLimit", kRunRetentionLimit}}); }},
      {"POST", {"api", "ai", "agent-runs", "stop-all"}, false,
       [](Call&) { return ok_reply({{"stoppedRuns", 0}}); }},
      {"POST", {"api", "ai", "agent-runs", "*", "stop"}, false,
       [](Call&) { return error_reply(404, "RUN_NOT_FOUND", "No agent run has this id."); }},
      {"GET", {"api", "ai", "journeys"}, false, [](Call&) { return ok_reply({{"journeys", json::array()}}); }},
      // Assistant settings.
      {"GET", {"api", "ai", "settings", "effective"}, false, [&s](Call&) { return s.get_effective(); }},
      {"GET", {"api", "ai", "capabilities"}, false, [&s](Call&) { return s.get_capabilities(); }},
      {"POST", {"api", "ai", "topology", "verdict"}, true, [&s](Call& c) { return s.evaluate_topology(c.body); }},
      {"PUT", {"api", "ai", "config"}, true, [&s](Call& c) { return s.configure_provider(c.body); }},
      {"DELETE", {"api", "ai", "config", "providers", "*", "credential"}, false,
       [&s](Call& c) { return s.remove_credential(c.params[0], query_value(c.request.query, "expectedRevision")); }},
      {"POST", {"api", "ai", "config", "providers", "*", "test-connection"}, false,
       [&s](Call& c) { return s.test_connection(c.params[0]); }},
      {"POST", {"api", "ai", "config", "probe"}, true, [&s](Call& c) { return s.test_capability(c.body); }},
      {"POST", {"api", "ai", "config", "providers", "*", "target", "reveal"}, true,
       [&s](Call& c) { return s.reveal_target(c.params[0], c.body); }},
      {"PUT", {"api", "ai", "config", "autonomy"}, true, [&s](Call& c) { return s.set_autonomy(c.body); }},
      {"PUT", {"api", "ai", "config", "agent-override"}, true,
       [&s](Call& c) { return s.set_capability_override(c.body); }},
      {"PUT", {"api", "ai", "config", "operations"}, true, [&s](Call& c) { return s.set_operations(c.body); }},
      {"PUT", {"api", "ai", "settings", "hosted-inference"}, true,
       [&s](Call& c) { return s.configure_hosted_inference(c.body); }},
      {"POST", {"api", "ai", "settings", "support-bundle"}, false, [&s](Call&) { return s.support_bundle(); }},
      {"GET", {"api", "ai", "admin", "status"}, false, [&s](Call&) { return s.admin_status(); }},
      {"GET", {"api", "ai", "admin", "organizations"}, false,
       [&s](Call& c) { return s.admin_organizations(c.request.header("Authorization")); }},
      {"POST", {"api", "ai", "admin", "enrollment", "start"}, true,
       [&s](Call& c) { return s.admin_enroll(c.request.header("Authorization"), c.body); }},
      {"POST", {"api", "ai", "admin", "sync"}, false, [&s](Call&) { return s.admin_sync(); }},
      {"DELETE", {"api", "ai", "admin", "enrollment"}, false, [&s](Call&) { return s.admin_disconnect(); }},
  };

  // The path is checked before any route is tried, so a bad escape such as %zz answers 400 even on
  // an unknown route.
  auto segments = split_path(request.path);
  if (!segments) return error_reply(400, "INVALID_REQUEST", "The request path is malformed.");

  std::string allowed;
  // Routes are tried in table order, and the first one matching both path and method runs. Path
  // matches under other methods collect into allowed; for example, DELETE /api/health gives 405
  // with Allow: GET.
  for (const Route& r : routes) {
    auto params = match(r, *segments);
    if (!params) continue;
    if (r.method != request.method) {
      if (!allowed.empty()) allowed += ", ";
      allowed += r.method;
      continue;
    }
    Call call{request, std::move(*params), json::object()};
    // Only routes marked takes_body read the body; on other routes any body is ignored. An empty
    // body leaves call.body as {}.
    if (r.takes_body && !request.body.empty()) {
      // With exceptions turned off, unparsable text yields a discarded value, which is not an
      // object. Arrays and scalars fail the same check, so both "not json" and "[1]" answer
      // INVALID_JSON.
      call.body = json::parse(request.body, nullptr, false);
      if (!call.body.is_object()) {
        return error_reply(400, "INVALID_JSON", "The request body is not a JSON object.");
      }
    }
    return r.run(call);
  }
  // Allow lists every method whose pattern matched this path, in table order, joined with ", ".
  if (!allowed.empty()) {
    HttpResponse r = error_reply(405, "METHOD_NOT_ALLOWED", "This route does not accept that method.");
    r.headers.emplace_back("Allow", allowed);
    return r;
  }
  return error_reply(404, "NOT_FOUND", "No such route.");
}

}  // namespace corvane::bridge
