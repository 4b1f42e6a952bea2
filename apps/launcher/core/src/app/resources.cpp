/*
 * Answers the resource folder by resolving /proc/self/exe and looking two folders up for
 * share/corvane-launcher, unless a test override is in force; the override flag and its value
 * share one mutex, and the override wins until reset_resource_folder clears both.
 */
#include "src/app/resources.h"

#include <mutex>
#include <system_error>

namespace corvane {
namespace fs = std::filesystem;
namespace {

std::mutex mu;
bool overridden = false;
std::optional<fs::path> override_value;

}  // namespace

std::optional<fs::path> resource_folder() {
  {
    std::lock_guard lock(mu);
    if (overridden) return override_value;
  }
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  // /usr/bin/corvane-launcher gives /usr/share/corvane-launcher; a path that is not a folder gives
  // nullopt.
  const fs::path dir = exe.parent_path().parent_path() / "share" / "corvane-launcher";
  if (!fs::is_directory(dir, ec)) return std::nullopt;
  return dir;
}

void override_resource_folder(std::optional<fs::path> folder) {
  std::lock_guard lock(mu);
  overridden = true;
  override_value = std::move(folder);
}

void reset_resource_folder() {
  std::lock_guard lock(mu);
  overridden = false;
  override_value.reset();
}

}  // namespace corvane
