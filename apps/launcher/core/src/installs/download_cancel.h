// Stopping a download the page no longer wants. Each download_artifact call
// holds one DownloadCancel under its URL (as the page passed it) for as long
// as it runs; cancel_download sets the flag of every download of that URL, and
// the transfer ends at its next callback, removing its partial file.
//
// A cancel that comes after the download has ended (while its file is checked)
// is kept against the file: run_installer then refuses to start it, so a run
// the user cancelled starts nothing even when its page asks.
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

// Asks every download of `url` now listed to stop, and marks the files of the
// ended downloads of `url` whose installer has not been asked for; false when
// no download was listed.
bool cancel_downloads(std::string_view url);

// A download to `path` begins: an earlier cancel of the file there no longer holds.
void note_download_begins(const std::string& path);

// The download of `url` (listed as `cancel`, or not listed: null) has ended
// with its file at `path`. False, and nothing noted, when that download was
// cancelled first: its file is then not to be handed on.
bool note_downloaded(const DownloadCancel* cancel, std::string_view url, const std::string& path);

// The installer at `path` is asked for. False when the file's run was
// cancelled after its download (nothing is to be started); otherwise a later
// cancel no longer concerns the file.
bool claim_for_installer(const std::string& path);

// The sentence after "network: " of a download that was cancelled.
inline constexpr std::string_view kCancelledSentence = "the download was cancelled";
// The sentence after "network: " of an installer start whose run was cancelled.
inline constexpr std::string_view kInstallCancelledSentence = "the install was cancelled, so its installer was not started";

}  // namespace corvane::install
