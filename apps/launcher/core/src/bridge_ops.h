// Bridge children by port (placeholder shape; the Bridge operations' owner fills it in).
#pragma once
#include <mutex>

namespace corvane {
struct BridgeOpsState {
  std::mutex mu;
};
}  // namespace corvane
