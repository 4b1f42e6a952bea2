#include "src/installs/download_cancel.h"

#include <map>
#include <mutex>

#include "src/app/commands.h"

namespace corvane::install {
namespace {

// Never destroyed: a download task may outlive main().
std::mutex& listed_mu() {
  static auto* mu = new std::mutex();
  return *mu;
}
std::multimap<std::string, DownloadCancel*, std::less<>>& listed() {
  static auto* downloads = new std::multimap<std::string, DownloadCancel*, std::less<>>();
  return *downloads;
}

}  // namespace

DownloadCancel::DownloadCancel(std::string url) : url_(std::move(url)) {
  std::lock_guard lock(listed_mu());
  listed().emplace(url_, this);
}

DownloadCancel::~DownloadCancel() {
  std::lock_guard lock(listed_mu());
  auto [first, last] = listed().equal_range(url_);
  for (auto it = first; it != last; ++it) {
    if (it->second == this) {
      listed().erase(it);
      break;
    }
  }
}

bool cancel_downloads(std::string_view url) {
  std::lock_guard lock(listed_mu());
  auto [first, last] = listed().equal_range(url);
  for (auto it = first; it != last; ++it) it->second->requested_.store(true, std::memory_order_relaxed);
  return first != last;
}

}  // namespace corvane::install

namespace corvane {

// No rate check: it only sets flags, and a refused cancel would leave the transfer running.
VoidResult cancel_download(const std::string& url) {
  (void)install::cancel_downloads(url);
  return {};
}

}  // namespace corvane
