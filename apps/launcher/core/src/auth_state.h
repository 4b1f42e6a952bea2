// Sign-in status and session cache (placeholder shape; the session's owner fills it in).
#pragma once
#include <mutex>

namespace corvane {
struct AuthState {
  std::mutex mu;
};
struct SessionState {
  std::mutex mu;
};
}  // namespace corvane
