/*
 * Answers the log viewer's request for a Bridge's recent lines: after the rate check it caps the
 * count, reads the port's own log if it exists or else the shared log, and returns read_log_tail's
 * lines or its error text.
 */
#include "src/bridges/bridge_log.h"

#include <sys/stat.h>

#include <algorithm>

#include "src/bridges/bridge_ops.h"
#include "src/app/commands.h"
#include "src/app/rate_limit.h"

namespace corvane {

Result<std::vector<std::string>> tail_bridge_log(RateLimitState& rate, std::uint16_t port,
                                                 std::optional<std::uint64_t> lines) {
  if (auto refused = check_rate_limit(rate, "tail_bridge_log")) return std::unexpected(*refused);
  // Asking for 5000 lines gives 2000; asking for none gives 200.
  const std::uint64_t n = lines ? std::min(*lines, kMaxBridgeLogLines) : kDefaultBridgeLogLines;

  // Both paths are formed on every call; forming them creates the folder.
  const std::filesystem::path own = bridge_log_path(port);
  const std::filesystem::path shared = bridge_log_dir() / kSharedBridgeLogName;
  struct stat st {};
  std::filesystem::path chosen;
  if (::stat(own.c_str(), &st) == 0) {
    chosen = own;
  } else if (::stat(shared.c_str(), &st) == 0) {
    chosen = shared;
  } else {
    // Neither log exists yet, which gives an empty list rather than an error.
    return std::vector<std::string>{};
  }

  auto tail = read_log_tail(chosen, static_cast<std::size_t>(n));
  if (!tail) return std::unexpected("Cannot read Bridge log: " + tail.error());
  return std::move(*tail);
}

}  // namespace corvane
