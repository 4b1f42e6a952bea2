// Downloads into the download folder, their integrity check and the start of
// a verified installer. Every error of these commands (except the rate
// check's refusal) is "<code word>: <sentence>".
#pragma once
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/unique_fd.h"
#include "src/app/commands.h"

namespace corvane::install {

enum class ErrorCode { Network, ChecksumMismatch, AvQuarantine, Permission, DiskFull };
// "network", "checksum-mismatch", "av-quarantine", "permission", "disk-full"
std::string_view code_word(ErrorCode code);
// code word + ": " + sentence
std::string error_text(ErrorCode code, std::string_view sentence);

inline constexpr std::string_view kDefaultFileName = "corvane-download";
inline constexpr std::string_view kChecksumSentence = "this download failed its integrity check and was not installed";

// Downloads running at once. The page runs its installs one after another;
// the bound keeps a page that starts many from taking every runtime worker.
// One more is refused until one ends.
inline constexpr std::size_t kMaxConcurrentDownloads = 4;

// The shortest time between two progress events of one download (the first
// and the last are always sent): often enough for a progress bar, rare enough
// that downloads at the speed of a local link leave the main loop free.
inline constexpr std::chrono::milliseconds kProgressInterval{50};

// TMPDIR when set, not empty and, if it exists, this user's alone (owned by
// us, writable by nobody else, below folders that hold it safely: see
// check_folder_chain); else our own private folder
// ${XDG_CACHE_HOME:-~/.cache}/<application id>/downloads. Computed only:
// the download creates our own folder (mode 0700) when it needs it.
std::filesystem::path download_folder();

// The download folder, opened; our own folder is created on the way.
std::expected<UniqueFd, std::string> open_download_folder();

// Opens (creating as needed) one folder level below `parent` that is ours,
// not a link, mode 0700 (narrowed when wider).
std::expected<UniqueFd, std::string> private_dir_at(int parent, const char* name);

// The part of `filename` after its last "/" or "\", Unicode white space
// trimmed; "corvane-download" when that is empty, "." or "..".
std::string download_file_name(std::string_view filename);

// Succeeds when `path` names a regular file (not a link) whose SHA-256 is the
// expected digest (64 lower-case hex characters). Otherwise the file is
// removed when it is a regular file directly in the download folder, and the
// error is the checksum-mismatch text.
VoidResult verify_file_sha256(const std::string& path, const std::string& expected);

// Removes the files of the downloads still being written (when the program
// quits), each only if its name still holds the file that download made.
void discard_partial_downloads();

}  // namespace corvane::install
