// Temporary bodies until the URL parser lands; its owner deletes this file.
#include "src/commands.h"

namespace corvane {
namespace { std::unexpected<std::string> pending(const char* n) { return std::unexpected(std::string(n) + " is not available yet"); } }
// Each of these ignores its arguments and fails at once with "<name> is not available yet". There
// is no rate check, so these calls neither count toward the limit nor get refused by it.
Result<std::string> download_artifact(shell::App&, RateLimitState&, const std::string&, std::uint64_t, const std::string&, const std::optional<ProxyConfig>&) { return pending("download_artifact"); }
VoidResult verify_checksum(RateLimitState&, const std::string&, const std::string&) { return pending("verify_checksum"); }
VoidResult run_installer(RateLimitState&, const std::string&, const std::string&) { return pending("run_installer"); }
VoidResult run_uninstaller(RateLimitState&, const std::string&) { return pending("run_uninstaller"); }
Result<std::string> fetch_text(RateLimitState&, const std::string&, const std::optional<ProxyConfig>&) { return pending("fetch_text"); }
}  // namespace corvane
