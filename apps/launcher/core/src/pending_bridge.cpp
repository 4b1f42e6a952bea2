// Temporary bodies until this concern lands; its owner deletes this file.
#include "src/commands.h"

namespace corvane {
namespace { std::unexpected<std::string> pending(const char* n) { return std::unexpected(std::string(n) + " is not available yet"); } }
Result<nlohmann::json> restart_bridge(shell::App&, RateLimitState&, BridgeOpsState&, std::uint16_t) { return pending("restart_bridge"); }
Result<std::vector<std::string>> tail_bridge_log(RateLimitState&, std::uint16_t, std::optional<std::uint64_t>) { return pending("tail_bridge_log"); }
Result<nlohmann::json> corvane_health_probe(RateLimitState&, std::uint16_t) { return pending("corvane_health_probe"); }
}  // namespace corvane
