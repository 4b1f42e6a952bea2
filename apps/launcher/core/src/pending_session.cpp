// Temporary bodies until this concern lands; its owner deletes this file.
#include "src/commands.h"

namespace corvane {
namespace { std::unexpected<std::string> pending(const char* n) { return std::unexpected(std::string(n) + " is not available yet"); } }
VoidResult start_relay(RateLimitState&, const std::optional<std::string>&) { return pending("start_relay"); }
Result<nlohmann::json> complete_relay(shell::App&, RateLimitState&, SessionState&, const std::string&) { return pending("complete_relay"); }
void on_deep_link_urls(shell::App&, const std::string&) {}
void restore_session_at_startup(shell::App&) {}
void token_refresh_loop(shell::App&) {}
}  // namespace corvane
