#include "src/installs/checked_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string_view>
#include <vector>

#include "lib/unique_fd.h"
#include "src/installs/install.h"

namespace corvane::install {
namespace {

// A copy left for an installer that may still be running is removed a day
// later, at the next copy, unless a newer copy of its name replaces it first.
constexpr std::chrono::hours kKeepCopies{24};

int write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

// Removes one copy folder below `parent`: the regular files in it, then itself.
void remove_copy_folder(int parent, const char* name) {
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  std::vector<std::string> files;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view n(e->d_name);
    if (n != "." && n != "..") files.emplace_back(n);
  }
  for (const auto& f : files) {
    struct stat st {};
    if (::fstatat(fd, f.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode)) ::unlinkat(fd, f.c_str(), 0);
  }
  ::closedir(dir);
  ::unlinkat(parent, name, AT_REMOVEDIR);
}

// The copies being made: quitting removes them, and no other copy's start does.
struct PartialCopy {
  int verified;  // a descriptor of its own, closed with the entry
  std::string folder;
  dev_t dev;
  ino_t ino;  // of the copy's folder
};
std::mutex g_partials_mu;
std::map<std::uint64_t, PartialCopy> g_partials;
std::uint64_t g_next_partial = 0;

std::uint64_t note_partial_copy(int verified, const std::string& folder, int folder_fd) {
  struct stat st {};
  if (::fstat(folder_fd, &st) != 0) return 0;
  const int own = ::fcntl(verified, F_DUPFD_CLOEXEC, 3);
  if (own < 0) return 0;
  std::lock_guard lock(g_partials_mu);
  const std::uint64_t id = ++g_next_partial;
  g_partials.emplace(id, PartialCopy{own, folder, st.st_dev, st.st_ino});
  return id;
}

void forget_partial_copy(std::uint64_t id) {
  std::lock_guard lock(g_partials_mu);
  auto it = g_partials.find(id);
  if (it == g_partials.end()) return;
  ::close(it->second.verified);
  g_partials.erase(it);
}

bool being_made(const struct stat& folder) {
  std::lock_guard lock(g_partials_mu);
  for (const auto& [id, p] : g_partials)
    if (p.dev == folder.st_dev && p.ino == folder.st_ino) return true;
  return false;
}

// Removes the copies that a new copy named `name` replaces (every earlier one
// of that name), and those older than a day, whatever their name. Copies
// still being made stay.
void remove_replaced_copies(int verified, const std::string& name) {
  const int fd = ::dup(verified);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  const auto now = std::chrono::system_clock::now();
  std::vector<std::string> old;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view n(e->d_name);
    if (n == "." || n == "..") continue;
    struct stat st {};
    if (::fstatat(verified, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) || being_made(st))
      continue;
    const auto made = std::chrono::system_clock::from_time_t(st.st_mtime);
    struct stat copy {};
    const std::string inside = std::string(n) + "/" + name;
    if (now - made > kKeepCopies || ::fstatat(verified, inside.c_str(), &copy, AT_SYMLINK_NOFOLLOW) == 0)
      old.emplace_back(n);
  }
  ::closedir(dir);
  for (const auto& n : old) remove_copy_folder(verified, n.c_str());
}

// A new folder of its own below `verified`, with a name nobody can guess ahead.
std::expected<std::pair<std::string, UniqueFd>, int> fresh_folder(int verified) {
  std::random_device rd;
  static constexpr std::string_view kChars = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name;
    for (int i = 0; i < 12; ++i) name.push_back(kChars[rd() % kChars.size()]);
    if (::mkdirat(verified, name.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(errno);
    }
    UniqueFd fd(::openat(verified, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::unexpected(errno);
    return std::pair{std::move(name), std::move(fd)};
  }
  return std::unexpected(EEXIST);
}

}  // namespace

std::expected<CheckedCopy, CopyFailure> make_checked_copy(int source, const std::string& name, bool executable) {
  auto write_failure = [](int err) {
    return std::unexpected(CopyFailure{CopyFailure::Kind::Write, std::strerror(err), err});
  };
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos)
    return write_failure(EINVAL);
  auto downloads = open_download_folder();
  if (!downloads) return std::unexpected(CopyFailure{CopyFailure::Kind::Write, downloads.error()});
  auto verified = private_dir_at(downloads->get(), kVerifiedFolderName);
  if (!verified) return std::unexpected(CopyFailure{CopyFailure::Kind::Write, verified.error()});
  // Before the new copy is written, so that the disk holds at most one copy of the name.
  remove_replaced_copies(verified->get(), name);

  auto folder = fresh_folder(verified->get());
  if (!folder) return write_failure(folder.error());
  const auto& [folder_name, folder_fd] = *folder;
  // Until it is whole, quitting removes it (a signal in the middle of hundreds of MiB).
  const std::uint64_t partial = note_partial_copy(verified->get(), folder_name, folder_fd.get());
  struct Forget {
    std::uint64_t id;
    ~Forget() { forget_partial_copy(id); }
  } forget{partial};
  UniqueFd out(::openat(folder_fd.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        executable ? 0700 : 0600));
  if (!out) {
    const int err = errno;
    remove_copy_folder(verified->get(), folder_name.c_str());
    return write_failure(err);
  }

  // Every byte read is written to the copy before it is hashed: the digest is the copy's.
  int write_error = 0;
  ::posix_fadvise(source, 0, 0, POSIX_FADV_SEQUENTIAL);
  auto digest = sha256::hash_reads([&](char* buf, std::size_t size) -> ssize_t {
    const ssize_t n = ::read(source, buf, size);
    if (n <= 0) return n;
    if (int err = write_all(out.get(), buf, static_cast<std::size_t>(n)); err != 0) {
      write_error = err;
      errno = err;
      return -1;
    }
    return n;
  });
  const int close_error = ::close(out.release()) == 0 ? 0 : errno;
  if (!digest) {
    remove_copy_folder(verified->get(), folder_name.c_str());
    if (write_error != 0) return write_failure(write_error);
    return std::unexpected(CopyFailure{CopyFailure::Kind::Read, digest.error()});
  }
  if (close_error != 0) {
    remove_copy_folder(verified->get(), folder_name.c_str());
    return write_failure(close_error);
  }
  std::error_code ec;
  const auto base = std::filesystem::absolute(download_folder(), ec);
  return CheckedCopy{(ec ? download_folder() : base) / kVerifiedFolderName / folder_name / name, std::move(*digest)};
}

void discard_partial_copies() {
  std::lock_guard lock(g_partials_mu);
  for (auto& [id, p] : g_partials) {
    remove_copy_folder(p.verified, p.folder.c_str());
    ::close(p.verified);
  }
  g_partials.clear();
}

void discard_checked_copy(const CheckedCopy& copy) {
  const auto folder = copy.path.parent_path();
  UniqueFd verified(::open(folder.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (verified) remove_copy_folder(verified.get(), folder.filename().c_str());
}

}  // namespace corvane::install
