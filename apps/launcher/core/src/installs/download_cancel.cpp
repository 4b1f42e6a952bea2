#include "src/installs/download_cancel.h"

#include <map>
#include <mutex>
#include <set>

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

// Under listed_mu(): the files of ended downloads by URL, until their installer
// is asked for or another download takes their name; and the files whose run
// was cancelled, until another download takes their name. Both hold at most
// one entry per file name the page downloads to.
std::multimap<std::string, std::string, std::less<>>& ended() {
  static auto* files = new std::multimap<std::string, std::string, std::less<>>();
  return *files;
}
std::set<std::string, std::less<>>& cancelled_files() {
  static auto* files = new std::set<std::string, std::less<>>();
  return *files;
}

void forget_ended_file(const std::string& path) {
  auto& files = ended();
  for (auto it = files.begin(); it != files.end();) it = it->second == path ? files.erase(it) : std::next(it);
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
  auto [file, files_end] = ended().equal_range(url);
  for (; file != files_end; ++file) cancelled_files().insert(file->second);
  return first != last;
}

void note_download_begins(const std::string& path) {
  std::lock_guard lock(listed_mu());
  forget_ended_file(path);
  cancelled_files().erase(path);
}

bool note_downloaded(const DownloadCancel* cancel, std::string_view url, const std::string& path) {
  std::lock_guard lock(listed_mu());
  // Checked under the lock a cancel takes: it either stops this download or marks its file.
  if (cancel != nullptr && cancel->requested()) return false;
  forget_ended_file(path);
  ended().emplace(std::string(url), path);
  return true;
}

bool claim_for_installer(const std::string& path) {
  std::lock_guard lock(listed_mu());
  if (cancelled_files().contains(path)) return false;
  forget_ended_file(path);
  return true;
}

}  // namespace corvane::install

namespace corvane {

// No rate check: it only sets flags, and a refused cancel would leave the transfer running.
VoidResult cancel_download(const std::string& url) {
  (void)install::cancel_downloads(url);
  return {};
}

}  // namespace corvane
