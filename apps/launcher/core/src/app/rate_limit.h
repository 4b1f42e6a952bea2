// Per-command rate check: at most kRateLimitPerSecond accepted calls of one
// command within any one second. Every command body except open_external_url
// and notify_update_available begins with check_rate_limit under its own name.
#pragma once
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvane {

inline constexpr int kRateLimitPerSecond = 10;

struct RateLimitState {
  using Clock = std::chrono::steady_clock;
  using Instant = Clock::time_point;

  // Monotonic clock; tests replace it to control time.
  std::function<Instant()> now = [] { return Clock::now(); };

  std::mutex mu;
  // Command name -> instants of its accepted calls younger than one second,
  // oldest first; never more than kRateLimitPerSecond entries.
  std::unordered_map<std::string, std::vector<Instant>> calls;
};

// nullopt when the call is accepted (and recorded); otherwise the refusal text
// "rate-limited: max 10 calls/sec for `<command>`". A refused call is not recorded.
std::optional<std::string> check_rate_limit(RateLimitState& state, std::string_view command);

}  // namespace corvane
