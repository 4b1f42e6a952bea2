// Per-command rate check state (placeholder shape; the rate check's owner fills it in).
#pragma once
#include <mutex>

namespace corvane {
struct RateLimitState {
  std::mutex mu;
};
}  // namespace corvane
