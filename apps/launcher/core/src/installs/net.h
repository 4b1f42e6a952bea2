// The per-call HTTP client of the page's network commands, the maker-host rule
// they share, and lossy UTF-8 for texts handed back to the page.
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "lib/http_client.h"
#include "lib/text.h"
#include "src/app/commands.h"
#include "src/installs/proxy_config.h"

namespace corvane::net {

// The maker-host rule: the serialised host is longer than the root domain and
// ends with "." + the root domain (the root domain alone is refused).
bool is_maker_host(std::string_view serialised_host);

// Parses `url` and applies the maker-host rule; the URL's serialised form when
// it passes, nullopt when it does not parse, has no host or fails the rule.
std::optional<std::string> checked_maker_url(std::string_view url);

// Limits of the page's network commands, so that a stalled server cannot hold
// a worker for ever: a connect time-out, a stall rule (a transfer that moves
// less than low_speed_bytes × low_speed_time bytes in any low_speed_time
// fails, bursts or not), and for fetch_text a total time-out. Tests shorten them.
struct TransferLimits {
  std::chrono::milliseconds connect{std::chrono::seconds(30)};
  std::chrono::seconds low_speed_time{30};
  std::chrono::milliseconds fetch_total{std::chrono::seconds(120)};
  // A trickle of a byte now and then is a stalled server, not a slow link.
  long low_speed_bytes = 1024;
};
TransferLimits transfer_limits();
void set_transfer_limits(TransferLimits limits);

// The largest body fetch_text hands back: a release manifest's bound, the same
// as the pages' own manifest reader keeps. A longer body fails with the
// client's "response body too large". Real manifests are a few kilobytes; the
// bound is kept low because the whole reply crosses the main loop at once.
inline constexpr std::size_t kMaxFetchTextBytes = 1024 * 1024;
// The body as the reply's JSON string may take twice that: every text up to
// the bound whose escapes are two bytes long (quotes, line feeds) fits, and a
// body that would swell further (control bytes, bytes that are not UTF-8)
// fails with the same "response body too large".
inline constexpr std::size_t kMaxFetchTextReplyBytes = 2 * kMaxFetchTextBytes + 2;

// What the commands' requests are made from: built once per call, dropped after.
struct HttpClient {
  std::optional<std::string> proxy;  // explicit proxy for every scheme; nullopt: the environment's
  http::Request get(std::string url, http::Redirects redirects) const;
};

// The refusal of a proxy that cannot be used (the page saved it; an older build's
// page may have saved what the page now refuses).
inline constexpr std::string_view kInvalidProxy =
    "the saved proxy is not a valid address; correct it under Settings, Enterprise";

// With a proxy, its fields must pass acceptable_proxy and its URL text must make a usable proxy; otherwise the error is
// kInvalidProxy. Without one, the environment's proxy applies.
Result<HttpClient> build_http_client(const std::optional<ProxyConfig>& proxy);

// Bytes as UTF-8 text, each maximal invalid sequence replaced by U+FFFD.
using text::lossy_utf8;

}  // namespace corvane::net
