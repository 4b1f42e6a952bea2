#include "src/app/rate_limit.h"

#include <algorithm>

namespace corvane {

std::optional<std::string> check_rate_limit(RateLimitState& state, std::string_view command) {
  // The clock is read before the lock, so waiting for the lock never ages a call.
  const auto now = state.now();
  std::lock_guard lock(state.mu);
  auto& list = state.calls[std::string(command)];
  // Drop instants one second old or older; keep younger ones and any instant
  // later than `now` (a racing caller may have recorded a later reading).
  std::erase_if(list, [&](RateLimitState::Instant t) { return now >= t && now - t >= std::chrono::seconds(1); });
  if (list.size() >= static_cast<std::size_t>(kRateLimitPerSecond)) {
    return "rate-limited: max " + std::to_string(kRateLimitPerSecond) + " calls/sec for `" + std::string(command) +
           "`";
  }
  list.push_back(now);
  return std::nullopt;
}

}  // namespace corvane
