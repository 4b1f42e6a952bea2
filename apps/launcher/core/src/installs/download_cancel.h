// Stopping a download the page no longer wants. Each download_artifact call
// holds one DownloadCancel under its URL (as the page passed it) for as long
// as it runs; cancel_download sets the flag of every download of that URL, and
// the transfer ends at its next callback, removing its partial file.
#pragma once
#include <atomic>
#include <string>
#include <string_view>

namespace corvane::install {

class DownloadCancel {
 public:
  explicit DownloadCancel(std::string url);  // listed until destroyed
  ~DownloadCancel();
  DownloadCancel(const DownloadCancel&) = delete;
  DownloadCancel& operator=(const DownloadCancel&) = delete;

  bool requested() const { return requested_.load(std::memory_order_relaxed); }

 private:
  friend bool cancel_downloads(std::string_view url);
  std::string url_;
  std::atomic<bool> requested_{false};
};

// Asks every download of `url` now listed to stop; false when there was none.
bool cancel_downloads(std::string_view url);

// The sentence after "network: " of a download that was cancelled.
inline constexpr std::string_view kCancelledSentence = "the download was cancelled";

}  // namespace corvane::install
