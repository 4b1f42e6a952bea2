#include "lib/folder_chain.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <string_view>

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
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0;
}

UniqueFd open_root() { return UniqueFd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)); }

}  // namespace

FolderChain check_folder_chain(const std::string& path, uid_t user) {
  constexpr int kMaxLinks = 40;  // as the kernel's own lookup allows
  if (path.empty() || path.find('\0') != std::string::npos) return FolderChain::Unsafe;
  std::string absolute = path;
  if (path.front() != '/') {
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr) return FolderChain::Unsafe;
    absolute = std::string(cwd) + "/" + path;
    std::free(cwd);
  }
  std::deque<std::string> todo = names_of(absolute);
  UniqueFd dir = open_root();
  int links = 0;
  while (!todo.empty()) {
    if (!dir) return FolderChain::Unsafe;
    // `dir` holds the next name: it is checked as it is used, however it was reached.
    struct stat st {};
    if (::fstat(dir.get(), &st) != 0 || !holds_names_safely(st, user)) return FolderChain::Unsafe;
    const std::string name = std::move(todo.front());
    todo.pop_front();
    UniqueFd next(::openat(dir.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return errno == ENOENT ? FolderChain::Missing : FolderChain::Unsafe;
    if (::fstat(next.get(), &st) != 0) return FolderChain::Unsafe;
    if (S_ISLNK(st.st_mode)) {
      if (!owned_by_user_or_root(st, user) || ++links > kMaxLinks) return FolderChain::Unsafe;
      char target[PATH_MAX];
      const ssize_t n = ::readlinkat(next.get(), "", target, sizeof target);
      if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return FolderChain::Unsafe;
      const std::string_view to(target, static_cast<std::size_t>(n));
      auto more = names_of(to);
      todo.insert(todo.begin(), more.begin(), more.end());
      if (to.front() == '/') dir = open_root();  // else on from the folder that holds the link
      continue;
    }
    dir = std::move(next);
  }
  return FolderChain::Safe;
}

}  // namespace corvane
