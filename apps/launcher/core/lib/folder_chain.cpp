#include "lib/folder_chain.h"

#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string_view>
#include <vector>

#include "lib/unique_fd.h"

namespace corvane {
namespace {

// The names of `path` in order; empty ones and "." drop out.
std::deque<std::string> names_of(std::string_view path) {
  std::deque<std::string> out;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view name = path.substr(i, j - i);
    if (!name.empty() && name != ".") out.emplace_back(name);
    i = j + 1;
  }
  return out;
}

bool owned_by_user_or_root(const struct stat& st, uid_t user) { return st.st_uid == user || st.st_uid == 0; }

// Nobody but its owner (or root) may rename what is in it.
bool holds_names_safely(const struct stat& st, uid_t user) {
  if (!S_ISDIR(st.st_mode) || !owned_by_user_or_root(st, user)) return false;
  if ((st.st_mode & S_ISVTX) != 0) return true;
  if ((st.st_mode & S_IWOTH) != 0) return false;
  return (st.st_mode & S_IWGRP) == 0 || group_is_users_own(st.st_gid, user);
}

UniqueFd open_root() { return UniqueFd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)); }

// `at` with one more name, ".." going up, as the walk moves.
std::string joined(const std::string& at, const std::string& name) {
  if (name == "..") {
    const auto cut = at.find_last_of('/');
    return cut == 0 || cut == std::string::npos ? "/" : at.substr(0, cut);
  }
  return at == "/" ? "/" + name : at + "/" + name;
}

// Calls a reentrant lookup with a buffer that grows until the entry fits.
template <typename Entry, typename Lookup>
bool look_up(Entry& entry, std::vector<char>& buf, Lookup lookup) {
  buf.resize(16 * 1024);
  for (;;) {
    Entry* found = nullptr;
    const int err = lookup(&entry, buf.data(), buf.size(), &found);
    if (err == ERANGE && buf.size() < (std::size_t{1} << 24)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    return err == 0 && found != nullptr;
  }
}

}  // namespace

bool group_is_users_own(gid_t gid, uid_t user) {
  passwd pw{};
  std::vector<char> pw_buf;
  if (!look_up(pw, pw_buf, [&](passwd* e, char* b, std::size_t n, passwd** r) { return ::getpwuid_r(user, e, b, n, r); }))
    return false;
  group gr{};
  std::vector<char> gr_buf;
  if (!look_up(gr, gr_buf, [&](group* e, char* b, std::size_t n, group** r) { return ::getgrgid_r(gid, e, b, n, r); }))
    return false;
  bool member = pw.pw_gid == gid;
  for (char** m = gr.gr_mem; m != nullptr && *m != nullptr; ++m) {
    if (std::strcmp(*m, pw.pw_name) != 0) return false;
    member = true;
  }
  if (!member) return false;  // a group with no member at all is some program's, not the user's
  // Nor is it anyone else's primary group. The user database is walked as a
  // whole; its walk is one state for the process, so one walk at a time.
  static std::mutex walk_mu;
  std::lock_guard lock(walk_mu);
  ::setpwent();
  bool alone = true;
  passwd other{};
  std::vector<char> other_buf;
  while (alone && look_up(other, other_buf, [](passwd* e, char* b, std::size_t n, passwd** r) { return ::getpwent_r(e, b, n, r); }))
    alone = !(other.pw_gid == gid && other.pw_uid != user);
  ::endpwent();
  return alone;
}

bool only_user_may_write(const struct stat& st, uid_t user) {
  if (st.st_uid != user || (st.st_mode & S_IWOTH) != 0) return false;
  return (st.st_mode & S_IWGRP) == 0 || group_is_users_own(st.st_gid, user);
}

FolderChain check_folder_chain(const std::string& path, uid_t user, FolderChainFault* fault) {
  constexpr int kMaxLinks = 40;  // as the kernel's own lookup allows
  using Why = FolderChainFault::Why;
  auto unsafe = [&](Why why, std::string at, bool link = false, int error = 0) {
    if (fault != nullptr) *fault = FolderChainFault{why, std::move(at), link, error};
    return FolderChain::Unsafe;
  };
  if (path.empty() || path.find('\0') != std::string::npos) return unsafe(Why::Unexamined, {}, false, EINVAL);
  std::string absolute = path;
  if (path.front() != '/') {
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr) return unsafe(Why::Unexamined, {}, false, errno);
    absolute = std::string(cwd) + "/" + path;
    std::free(cwd);
  }
  std::deque<std::string> todo = names_of(absolute);
  UniqueFd dir = open_root();
  std::string at = "/";  // where `dir` is
  int links = 0;
  while (!todo.empty()) {
    if (!dir) return unsafe(Why::Unexamined, at, false, errno);
    // `dir` holds the next name: it is checked as it is used, however it was reached.
    struct stat st {};
    if (::fstat(dir.get(), &st) != 0) return unsafe(Why::Unexamined, at, false, errno);
    if (!S_ISDIR(st.st_mode)) return unsafe(Why::Unexamined, at, false, ENOTDIR);
    if (!holds_names_safely(st, user))
      return unsafe(owned_by_user_or_root(st, user) ? Why::OpenToOthers : Why::OtherOwner, at);
    const std::string name = std::move(todo.front());
    todo.pop_front();
    const std::string next_at = joined(at, name);
    UniqueFd next(::openat(dir.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return errno == ENOENT ? FolderChain::Missing : unsafe(Why::Unexamined, next_at, false, errno);
    if (::fstat(next.get(), &st) != 0) return unsafe(Why::Unexamined, next_at, false, errno);
    if (S_ISLNK(st.st_mode)) {
      if (!owned_by_user_or_root(st, user)) return unsafe(Why::OtherOwner, next_at, true);
      if (++links > kMaxLinks) return unsafe(Why::Unexamined, next_at, true, ELOOP);
      char target[PATH_MAX];
      const ssize_t n = ::readlinkat(next.get(), "", target, sizeof target);
      if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target)
        return unsafe(Why::Unexamined, next_at, true, n < 0 ? errno : ENAMETOOLONG);
      const std::string_view to(target, static_cast<std::size_t>(n));
      auto more = names_of(to);
      todo.insert(todo.begin(), more.begin(), more.end());
      if (to.front() == '/') {  // else on from the folder that holds the link
        dir = open_root();
        at.resize(1);  // "/"
      }
      continue;
    }
    dir = std::move(next);
    at = next_at;
  }
  return FolderChain::Safe;
}

}  // namespace corvane
