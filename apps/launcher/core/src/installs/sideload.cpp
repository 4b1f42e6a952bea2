#include "src/installs/sideload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "lib/sha256.h"
#include "lib/slots.h"
#include "lib/unique_fd.h"
#include "platform/opener.h"
#include "src/app/commands.h"
#include "src/app/rate_limit.h"
#include "src/installs/checked_copy.h"

namespace corvane {
namespace sideload {

nlohmann::ordered_json to_json(const SideloadResult& r) {
  return nlohmann::ordered_json{{"path", r.path}, {"sha256", r.sha256}, {"sizeBytes", r.size_bytes}};
}

namespace {

// Never destroyed: an import may outlive main().
Slots& import_slots() {
  static auto* slots = new Slots(kMaxConcurrentImports);
  return *slots;
}

}  // namespace

}  // namespace sideload

Result<nlohmann::ordered_json> sideload_import(RateLimitState& rate, const std::string& bundle_path,
                                               const std::string& expected_sha256) {
  if (auto refused = check_rate_limit(rate, "sideload_import")) return std::unexpected(*refused);
  auto slot = sideload::import_slots().try_take();
  if (!slot)
    return std::unexpected(std::to_string(sideload::kMaxConcurrentImports) +
                           " bundle imports are already running; try again when one has finished");
  const auto integrity_failed = [] { return std::unexpected(std::string(sideload::kIntegrityFailed)); };
  if (bundle_path.find('\0') != std::string::npos) return integrity_failed();
  // Opened non-blocking so that a FIFO cannot hang the import.
  UniqueFd fd(::open(bundle_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st{};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return integrity_failed();
  if (!sha256::is_lower_hex_digest(expected_sha256)) {
    // The whole bundle is read before the digest is judged: an unreadable one says so first.
    if (!sha256::hash_fd(fd.get())) return integrity_failed();
    return std::unexpected(std::string(sideload::kBadDigest));
  }
  // The bundle is started from a copy of the bytes that were checked, in a
  // folder only this user can write: the file at `bundle_path` may be swapped
  // once the check is done. The bundle itself stays as it is.
  auto copy = install::make_checked_copy(fd.get(), std::filesystem::path(bundle_path).filename().string(),
                                         (st.st_mode & S_IXUSR) != 0);
  if (!copy) {
    if (copy.error().kind == install::CopyFailure::Kind::Read) return integrity_failed();
    return std::unexpected("failed to launch verified installer: could not copy the bundle: " + copy.error().text);
  }
  if (copy->digest.hex != expected_sha256) {
    install::discard_checked_copy(*copy);
    return integrity_failed();
  }
  if (auto failure = platform::run_system_opener(copy->path.string())) {
    install::discard_checked_copy(*copy);  // nothing was started from it
    return std::unexpected("failed to launch verified installer: " + failure->text);
  }
  return sideload::to_json({bundle_path, copy->digest.hex, copy->digest.size});
}

}  // namespace corvane
