#include "src/installs/sideload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "lib/sha256.h"
#include "platform/opener.h"
#include "src/app/commands.h"
#include "src/app/rate_limit.h"

namespace corvane {
namespace sideload {

nlohmann::ordered_json to_json(const SideloadResult& r) {
  return nlohmann::ordered_json{{"path", r.path}, {"sha256", r.sha256}, {"sizeBytes", r.size_bytes}};
}

namespace {

// Digest and size of a regular file, read as a stream; nullopt on any failure.
// Opened non-blocking so that a FIFO cannot hang the import.
std::optional<sha256::FileDigest> digest_file(const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::nullopt;
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st{};
  std::optional<sha256::FileDigest> out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    if (auto d = sha256::hash_fd(fd)) out = std::move(*d);
  }
  ::close(fd);
  return out;
}

}  // namespace
}  // namespace sideload

Result<nlohmann::ordered_json> sideload_import(RateLimitState& rate, const std::string& bundle_path,
                                       const std::string& expected_sha256) {
  if (auto refused = check_rate_limit(rate, "sideload_import")) return std::unexpected(*refused);
  auto digest = sideload::digest_file(bundle_path);
  if (!digest) return std::unexpected(std::string(sideload::kIntegrityFailed));
  if (!sha256::is_lower_hex_digest(expected_sha256)) return std::unexpected(std::string(sideload::kBadDigest));
  if (digest->hex != expected_sha256) return std::unexpected(std::string(sideload::kIntegrityFailed));

  // An absolute path can never be read as an option by the opener.
  std::error_code ec;
  const std::string target = std::filesystem::absolute(bundle_path, ec).string();
  if (auto failure = platform::run_system_opener(ec ? bundle_path : target))
    return std::unexpected("failed to launch verified installer: " + failure->text);
  return sideload::to_json({bundle_path, digest->hex, digest->size});
}

}  // namespace corvane
