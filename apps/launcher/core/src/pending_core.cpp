// Temporary bodies until this concern lands; its owner deletes this file.
#include "src/commands.h"

namespace corvane {
namespace { std::unexpected<std::string> pending(const char* n) { return std::unexpected(std::string(n) + " is not available yet"); } }
VoidResult open_external_url(const std::string&) { return pending("open_external_url"); }
VoidResult open_product_url(RateLimitState&, const std::string&) { return pending("open_product_url"); }
void refresh_tray(shell::App&, bool) {}
void create_startup_tray(shell::App&) {}
}  // namespace corvane
