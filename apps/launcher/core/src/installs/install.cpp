#include "src/installs/install.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "build_config.h"
#include "lib/disk_full.h"
#include "lib/folder_chain.h"
#include "lib/http_client.h"
#include "lib/sha256.h"
#include "lib/slots.h"
#include "lib/unique_fd.h"
#include "platform/opener.h"
#include "src/installs/checked_copy.h"
#include "src/installs/download_cancel.h"
#include "src/installs/net.h"
#include "src/app/rate_limit.h"

namespace corvane {
namespace install {
namespace {

std::string sys_text(int err) { return std::strerror(err); }

using Fd = ::corvane::UniqueFd;

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

std::filesystem::path cache_home() {
  if (auto x = env("XDG_CACHE_HOME"); x && x->front() == '/') return *x;
  if (auto home = env("HOME")) return std::filesystem::path(*home) / ".cache";
  if (const passwd* pw = getpwuid(geteuid()); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir)
    return std::filesystem::path(pw->pw_dir) / ".cache";
  return "/tmp";
}

// A TMPDIR that other users can write (a shared /tmp), or that lies below a
// folder in which another user can rename it, is no place for installers:
// they could plant or swap the file between its check and its start, or swap
// the folder once the opener has been given the copy's path. A missing one
// stays chosen, and its creation fails with its cause.
bool usable_tmpdir(const std::string& tmp) {
  const FolderChain chain = check_folder_chain(tmp, geteuid());
  if (chain == FolderChain::Unsafe) return false;
  struct stat st{};
  if (::stat(tmp.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return true;
  return chain == FolderChain::Safe && only_user_may_write(st, geteuid());
}

// The refusal of a folder chain, naming the folder (or link) that breaks it.
std::string chain_refusal(const FolderChainFault& fault) {
  const std::string what = std::string(fault.link ? "the link " : "the folder ") + net::lossy_utf8(fault.path) +
                           " above the download folder";
  switch (fault.why) {
    case FolderChainFault::Why::OpenToOthers: return what + " is open to other users";
    case FolderChainFault::Why::OtherOwner: return what + " belongs to another user";
    case FolderChainFault::Why::Unexamined: break;
  }
  return what + " could not be examined: " + sys_text(fault.error);
}

}  // namespace

std::expected<UniqueFd, std::string> private_dir_at(int parent, const char* name) {
  if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) return std::unexpected(sys_text(errno));
  Fd fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::unexpected(sys_text(errno));
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(sys_text(errno));
  if (st.st_uid != geteuid()) return std::unexpected(std::string("the download folder belongs to another user"));
  if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0) return std::unexpected(sys_text(errno));
  return fd;
}

std::expected<UniqueFd, std::string> open_download_folder() {
  if (auto tmp = env("TMPDIR"); tmp && usable_tmpdir(*tmp)) {
    Fd fd(::open(tmp->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::unexpected(sys_text(errno));
    // Checked again on the folder opened: it must be this user's alone.
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(sys_text(errno));
    if (!only_user_may_write(st, geteuid()))
      return std::unexpected("the download folder " + net::lossy_utf8(*tmp) + " is open to other users");
    return fd;
  }
  const std::filesystem::path base = cache_home();
  std::error_code ec;
  std::filesystem::create_directories(base, ec);
  const std::string app_id(build::kApplicationId);
  // Our own folders below are checked as they are opened; the ones above must hold them safely.
  FolderChainFault fault;
  if (check_folder_chain((base / app_id).string(), geteuid(), &fault) == FolderChain::Unsafe)
    return std::unexpected(chain_refusal(fault));
  Fd base_fd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!base_fd) return std::unexpected(sys_text(errno));
  auto app_dir = private_dir_at(base_fd.get(), app_id.c_str());
  if (!app_dir) return std::unexpected(app_dir.error());
  return private_dir_at(app_dir->get(), "downloads");
}

namespace {

// Unicode White_Space, as UTF-8.
constexpr std::array<std::string_view, 25> kWhiteSpace = {
    "\t", "\n", "\v", "\f", "\r", " ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80",
    "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9",
    "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

std::string_view trim_unicode_space(std::string_view s) {
  for (bool changed = true; changed && !s.empty();) {
    changed = false;
    for (auto ws : kWhiteSpace) {
      if (s.starts_with(ws)) {
        s.remove_prefix(ws.size());
        changed = true;
      }
      if (s.ends_with(ws)) {
        s.remove_suffix(ws.size());
        changed = true;
      }
    }
  }
  return s;
}

// Path components as a path comparison sees them: repeated separators and "."
// segments are not components; a leading "/" is.
std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out;
  if (p.starts_with('/')) out.emplace_back("/");
  std::size_t i = 0;
  while (i < p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view seg = p.substr(i, j - i);
    if (!seg.empty() && !(seg == "." && !out.empty())) out.push_back(seg);
    i = j + 1;
  }
  return out;
}

bool directly_in_download_folder(const std::string& path) {
  auto parts = components(path);
  if (parts.empty() || parts.back() == "/") return false;
  parts.pop_back();
  const std::string folder = download_folder().string();
  return parts == components(folder);
}

void remove_if_regular_download(const std::string& path) {
  if (path.find('\0') != std::string::npos || !directly_in_download_folder(path)) return;
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path.c_str());
}

// Writes all of `data`; 0 on success, else the error number (ENOSPC …).
int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return -1;  // accepted no byte
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// The downloads being written: quitting removes their partial files.
struct PartialDownload {
  int folder;  // a descriptor of its own, closed with the entry
  std::string name;
  dev_t dev;
  ino_t ino;
};
std::mutex g_partials_mu;
std::map<std::uint64_t, PartialDownload> g_partials;
std::uint64_t g_next_partial = 0;

std::uint64_t note_partial_download(int folder, const std::string& name, int file) {
  struct stat st {};
  if (::fstat(file, &st) != 0) return 0;
  const int own = ::fcntl(folder, F_DUPFD_CLOEXEC, 3);
  if (own < 0) return 0;
  std::lock_guard lock(g_partials_mu);
  const std::uint64_t id = ++g_next_partial;
  g_partials.emplace(id, PartialDownload{own, name, st.st_dev, st.st_ino});
  return id;
}

void forget_partial_download(std::uint64_t id) {
  std::lock_guard lock(g_partials_mu);
  auto it = g_partials.find(id);
  if (it == g_partials.end()) return;
  ::close(it->second.folder);
  g_partials.erase(it);
}

// "1 KiB" for a whole number of KiB, else "<n> bytes".
std::string amount_text(long bytes) {
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

// The request's own low-speed limit, in words.
std::string stalled_sentence(const http::Request& req) {
  const long seconds = static_cast<long>(req.low_speed_time.count());
  return "the download stalled: less than " + amount_text(req.low_speed_bytes) + " a second arrived for " +
         std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

// Never destroyed: a download may outlive main().
Slots& download_slots() {
  static auto* slots = new Slots(kMaxConcurrentDownloads);
  return *slots;
}

}  // namespace

void discard_partial_downloads() {
  std::lock_guard lock(g_partials_mu);
  for (auto& [id, p] : g_partials) {
    // Only the file this download made: not one that replaced it at the name since.
    struct stat st {};
    if (::fstatat(p.folder, p.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == p.dev &&
        st.st_ino == p.ino)
      ::unlinkat(p.folder, p.name.c_str(), 0);
    ::close(p.folder);
  }
  g_partials.clear();
}

std::string_view code_word(ErrorCode code) {
  switch (code) {
    case ErrorCode::Network: return "network";
    case ErrorCode::ChecksumMismatch: return "checksum-mismatch";
    case ErrorCode::AvQuarantine: return "av-quarantine";
    case ErrorCode::Permission: return "permission";
    case ErrorCode::DiskFull: return "disk-full";
  }
  return "network";
}

std::string error_text(ErrorCode code, std::string_view sentence) {
  return std::string(code_word(code)) + ": " + std::string(sentence);
}

std::filesystem::path download_folder() {
  if (auto tmp = env("TMPDIR"); tmp && usable_tmpdir(*tmp)) return *tmp;
  return cache_home() / std::string(build::kApplicationId) / "downloads";
}

std::string download_file_name(std::string_view filename) {
  if (auto cut = filename.find_last_of("/\\"); cut != std::string_view::npos) filename.remove_prefix(cut + 1);
  filename = trim_unicode_space(filename);
  if (filename.empty() || filename == "." || filename == "..") return std::string(kDefaultFileName);
  return std::string(filename);
}

VoidResult verify_file_sha256(const std::string& path, const std::string& expected) {
  bool ok = false;
  if (sha256::is_lower_hex_digest(expected) && path.find('\0') == std::string::npos) {
    // Non-blocking, so a FIFO cannot hang the check; links are not followed.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    struct stat st{};
    if (fd && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) {
      auto digest = sha256::hash_fd(fd.get());
      ok = digest && digest->hex == expected;
    }
  }
  if (ok) return {};
  std::string error = error_text(ErrorCode::ChecksumMismatch, kChecksumSentence);
  remove_if_regular_download(path);
  return std::unexpected(std::move(error));
}

}  // namespace install

using install::ErrorCode;
using install::error_text;

Result<std::string> download_artifact(shell::App& app, RateLimitState& rate, const std::string& url,
                                      std::uint64_t expected_size, const std::string& filename,
                                      const std::optional<ProxyConfig>& proxy,
                                      const install::DownloadCancel* cancel) {
  const auto cancelled = [cancel] { return cancel != nullptr && cancel->requested(); };
  if (auto refused = check_rate_limit(rate, "download_artifact")) return std::unexpected(*refused);
  if (!url.starts_with("https://"))
    return std::unexpected(error_text(ErrorCode::Network, "refusing a non-HTTPS download URL"));
  auto checked = net::checked_maker_url(url);
  if (!checked)
    return std::unexpected(error_text(ErrorCode::Network, "refusing a download URL whose host is not a " +
                                                              std::string(build::kRootDomain) + " host"));
  const std::string name = install::download_file_name(filename);
  const std::filesystem::path target = install::download_folder() / name;
  const std::string local_path = net::lossy_utf8(target.string());
  // Held until the transfer ends, whichever way.
  auto slot = install::download_slots().try_take();
  if (!slot)
    return std::unexpected(error_text(ErrorCode::Network, std::to_string(install::kMaxConcurrentDownloads) +
                                                              " downloads are already running; try again when one "
                                                              "has finished"));

  auto client = net::build_http_client(proxy);
  if (!client) return std::unexpected(error_text(ErrorCode::Network, client.error()));
  install::note_download_begins(local_path);

  // What the transfer callbacks leave behind.
  install::Fd folder, file;
  std::optional<std::string> create_error;
  int create_errno = 0;
  int write_error = 0;
  std::uint64_t downloaded = 0, total = expected_size;
  std::uint64_t partial = 0;  // while the file is incomplete, quitting removes it

  http::Request req = client->get(*checked, http::Redirects::HttpsOnly);
  req.on_head = [&](const http::Head& head) {
    if (cancelled()) return false;
    if (head.status < 200 || head.status > 299) return false;
    if (head.content_length) total = std::max(*head.content_length, expected_size);
    if (name.find('\0') != std::string::npos) {
      create_error = "file name contains a NUL byte";
      return false;
    }
    auto dir = install::open_download_folder();
    if (!dir) {
      create_error = dir.error();
      return false;
    }
    folder = std::move(*dir);
    // Only a regular file is written: a FIFO planted at the name would block
    // the open (or the writes) for ever, so it is opened without blocking and refused.
    struct stat st {};
    if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode) &&
        !S_ISLNK(st.st_mode)) {  // a link is refused by O_NOFOLLOW below
      create_error = "not a regular file";
      return false;
    }
    file = install::Fd(
        ::openat(folder.get(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
    if (!file) {
      create_errno = errno;
      create_error = std::strerror(create_errno);
      return false;
    }
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
      file.reset();
      create_error = "not a regular file";
      return false;
    }
    partial = install::note_partial_download(folder.get(), name, file.get());
    return true;
  };
  // One event per chunk would flood the main loop on a fast link: the first
  // chunk is reported at once, then at most one count per interval (a count
  // held back goes out at the next tick, so a pause shows where it stands),
  // and the final count when the body is whole.
  std::uint64_t reported = 0;
  std::chrono::steady_clock::time_point reported_at;
  auto interval_passed = [&] { return std::chrono::steady_clock::now() - reported_at >= install::kProgressInterval; };
  auto report = [&] {
    reported = downloaded;
    reported_at = std::chrono::steady_clock::now();
    // The URL as the page passed it tells each listener whose download this is.
    app.emit("install-progress", nlohmann::ordered_json{{"downloaded", downloaded}, {"total", total}, {"url", url}});
  };
  req.on_body = [&](std::string_view chunk) {
    if (cancelled()) return false;
    if (int err = install::write_all(file.get(), chunk); err != 0) {
      write_error = err;
      return false;
    }
    downloaded += chunk.size();
    if (reported == 0 || interval_passed()) report();
    return true;
  };
  // A cancel also ends a transfer that receives nothing, which on_body would
  // not hear of until the next byte.
  req.on_tick = [&] {
    if (cancelled()) return false;
    if (downloaded != reported && interval_passed()) report();
    return true;
  };

  auto response = http::perform(req);
  install::forget_partial_download(partial);
  // A file exists from here on only if the head was good; every failure removes
  // it while it is still open.
  auto discard = [&] {
    if (file) ::unlinkat(folder.get(), name.c_str(), 0);
    file.reset();
  };
  if (cancelled()) {
    discard();
    return std::unexpected(error_text(ErrorCode::Network, install::kCancelledSentence));
  }
  if (is_disk_full(create_errno))
    return std::unexpected(error_text(ErrorCode::DiskFull, "not enough free disk space to finish the download"));
  if (create_error)
    return std::unexpected(error_text(ErrorCode::Permission, "could not create a temporary file: " + *create_error));
  if (!response) {
    const http::Error& e = response.error();
    if (e.kind == http::Error::Kind::Aborted && write_error != 0) {
      discard();
      if (is_disk_full(write_error))
        return std::unexpected(error_text(ErrorCode::DiskFull, "not enough free disk space to finish the download"));
      const std::string why = write_error < 0 ? "the write accepted no bytes" : std::strerror(write_error);
      return std::unexpected(error_text(ErrorCode::Network, "could not write the download to disk: " + why));
    }
    if (file) {
      discard();
      // With the body under way and no total time-out, a time-out is the low-speed limit.
      if (e.timed_out) return std::unexpected(error_text(ErrorCode::Network, install::stalled_sentence(req)));
      return std::unexpected(error_text(ErrorCode::Network, "the download was interrupted: " + e.text()));
    }
    return std::unexpected(error_text(ErrorCode::Network, "could not reach the download server: " + e.text()));
  }
  if (response->status() < 200 || response->status() > 299)
    return std::unexpected(
        error_text(ErrorCode::Network, "the download server returned " + http::status_text(response->status())));
  if (downloaded != reported) report();
  // A cancel from here on is kept against the file, which run_installer then refuses.
  if (!install::note_downloaded(cancel, url, local_path)) {
    discard();
    return std::unexpected(error_text(ErrorCode::Network, install::kCancelledSentence));
  }
  file.reset();  // a failure to close is not an error here; the checksum judges the file
  return local_path;
}

VoidResult verify_checksum(RateLimitState& rate, const std::string& path, const std::string& expected_sha256) {
  if (auto refused = check_rate_limit(rate, "verify_checksum")) return std::unexpected(*refused);
  return install::verify_file_sha256(path, expected_sha256);
}

VoidResult run_installer(RateLimitState& rate, const std::string& path, const std::string& expected_sha256) {
  if (auto refused = check_rate_limit(rate, "run_installer")) return std::unexpected(*refused);
  // The run this file belongs to was cancelled after its download: nothing is started.
  if (!install::claim_for_installer(path))
    return std::unexpected(error_text(ErrorCode::Network, install::kInstallCancelledSentence));
  auto failed_check = [&]() -> VoidResult {
    std::string error = error_text(ErrorCode::ChecksumMismatch, install::kChecksumSentence);
    install::remove_if_regular_download(path);
    return std::unexpected(std::move(error));
  };
  if (!sha256::is_lower_hex_digest(expected_sha256) || path.find('\0') != std::string::npos) return failed_check();
  // Non-blocking, so a FIFO cannot hang the check; links are not followed.
  install::Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  struct stat st{};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return failed_check();

  // What the opener starts is the copy of the bytes that were checked, never
  // the file at `path`, which could be swapped once the check is done.
  auto copy = install::make_checked_copy(fd.get(), std::filesystem::path(path).filename().string(),
                                         (st.st_mode & S_IXUSR) != 0);
  if (!copy) {
    if (copy.error().kind == install::CopyFailure::Kind::Read) return failed_check();
    if (is_disk_full(copy.error().error))
      return std::unexpected(error_text(ErrorCode::DiskFull, "not enough free disk space to start the installer"));
    return std::unexpected(
        error_text(ErrorCode::Permission, "the installer could not be started: could not copy it: " + copy.error().text));
  }
  if (copy->digest.hex != expected_sha256) {
    install::discard_checked_copy(*copy);
    return failed_check();
  }
  auto failure = platform::run_system_opener(copy->path.string());
  if (!failure) return {};
  install::discard_checked_copy(*copy);  // nothing was started from it
  using K = platform::OpenFailure::Kind;
  switch (failure->kind) {
    case K::NotFound:
      return std::unexpected(error_text(
          ErrorCode::AvQuarantine, "the downloaded installer is no longer on disk (it may have been quarantined by antivirus)"));
    case K::Permission:
      return std::unexpected(error_text(ErrorCode::Permission, "the installer needs elevated permissions to run"));
    default:
      return std::unexpected(error_text(ErrorCode::Permission, "the installer could not be started: " + failure->text));
  }
}

VoidResult run_uninstaller(RateLimitState& rate, const std::string& /*bundle_id*/) {
  if (auto refused = check_rate_limit(rate, "run_uninstaller")) return std::unexpected(*refused);
  return std::unexpected(error_text(ErrorCode::Permission, "in-launcher uninstall is only supported on Windows"));
}

}  // namespace corvane
