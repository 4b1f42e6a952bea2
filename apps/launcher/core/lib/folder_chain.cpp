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

UniqueFd open_root() { return UniqueFd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)); }

// `at` with one more name, ".." going up, as the walk moves.
std::string joined(const std::string& at, const std::string& name) {
  if (name == "..") {
    const auto cut = at.find_last_of('/');
    return cut == 0 || cut == std::string::npos ? "/" : at.substr(0, cut);
  }
  return at == "/" ? "/" + name : at + "/" + name;
}

// Calls a reentrant lookup with a buffer that grows until the entry fits:
// 0 with `found` set or null (none), or the lookup's error number.
template <typename Entry, typename Lookup>
int look_up(Entry& entry, Entry*& found, std::vector<char>& buf, Lookup lookup) {
  if (buf.size() < 16 * 1024) buf.resize(16 * 1024);
  for (;;) {
    found = nullptr;
    const int err = lookup(&entry, buf.data(), buf.size(), &found);
    if (err == ERANGE && buf.size() < (std::size_t{1} << 24)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    return err;
  }
}

// The name service reads a files source it cannot open (or read) as
// unavailable and goes on to the next source, whose "none" then hides the
// failure: before "none" is believed, the file must be readable.
int unreadable(const char* file) {
  UniqueFd fd(::open(file, O_RDONLY | O_CLOEXEC));
  if (!fd) return errno == 0 ? EIO : errno;
  char c;
  if (::read(fd.get(), &c, 1) < 0) return errno == 0 ? EIO : errno;
  return 0;
}

class SystemUserDatabase final : public UserDatabase {
 public:
  std::expected<std::optional<UserRecord>, int> user(uid_t uid) const override {
    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> buf;
    if (const int err = look_up(pw, found, buf, [&](passwd* e, char* b, std::size_t n, passwd** r) {
          return ::getpwuid_r(uid, e, b, n, r);
        }))
      return std::unexpected(err);
    if (found == nullptr) {
      if (const int err = unreadable("/etc/passwd")) return std::unexpected(err);
      return std::nullopt;
    }
    return UserRecord{pw.pw_uid, pw.pw_gid, pw.pw_name != nullptr ? pw.pw_name : ""};
  }

  std::expected<std::optional<GroupRecord>, int> group(gid_t gid) const override {
    struct group gr{};
    struct group* found = nullptr;
    std::vector<char> buf;
    if (const int err = look_up(gr, found, buf, [&](struct group* e, char* b, std::size_t n, struct group** r) {
          return ::getgrgid_r(gid, e, b, n, r);
        }))
      return std::unexpected(err);
    if (found == nullptr) {
      if (const int err = unreadable("/etc/group")) return std::unexpected(err);
      return std::nullopt;
    }
    GroupRecord out{gr.gr_gid, gr.gr_name != nullptr ? gr.gr_name : "", {}};
    for (char** m = gr.gr_mem; m != nullptr && *m != nullptr; ++m) out.members.emplace_back(*m);
    return out;
  }

  int each_user(const std::function<bool(uid_t, gid_t)>& each) const override {
    if (const int err = unreadable("/etc/passwd")) return err;
    // The walk is one state for the process: one walk at a time.
    static std::mutex walk_mu;
    std::lock_guard lock(walk_mu);
    ::setpwent();
    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> buf;
    int result = 0;
    for (;;) {
      const int err = look_up(pw, found, buf, [](passwd* e, char* b, std::size_t n, passwd** r) {
        return ::getpwent_r(e, b, n, r);
      });
      if (err == ENOENT || (err == 0 && found == nullptr)) break;  // the end of the list
      if (err != 0) {
        result = err;
        break;
      }
      if (!each(pw.pw_uid, pw.pw_gid)) break;
    }
    ::endpwent();
    return result;
  }
};

using Verdict = GroupOwnership::Verdict;

GroupOwnership unknown(int error) { return {Verdict::Unknown, error != 0 ? error : EIO}; }

}  // namespace

const UserDatabase& system_user_database() {
  static const SystemUserDatabase db;
  return db;
}

GroupOwnership group_is_users_own(gid_t gid, uid_t user, const UserDatabase& db) {
  const auto me = db.user(user);
  if (!me) return unknown(me.error());
  if (!*me) return unknown(ENOENT);  // a user the database does not know has nothing of their own in it
  const auto gr = db.group(gid);
  if (!gr) return unknown(gr.error());
  if (!*gr) return {Verdict::NotOwn};  // a group with no entry is nobody's own
  bool listed = false;
  for (const auto& m : (*gr)->members) {
    if (m != (*me)->name) return {Verdict::NotOwn};
    listed = true;
  }
  const bool per_user_group = (*me)->gid == gid && (*gr)->name == (*me)->name;
  if (!per_user_group && !listed) return {Verdict::NotOwn};
  // Nor anyone else's primary group, among the users that can be listed.
  bool other = false;
  const int err = db.each_user([&](uid_t uid, gid_t primary) {
    other = primary == gid && uid != user;
    return !other;
  });
  if (other) return {Verdict::NotOwn};
  if (err != 0) return unknown(err);
  return {Verdict::Own};
}

bool only_user_may_write(const struct stat& st, uid_t user, const UserDatabase& db) {
  if (st.st_uid != user || (st.st_mode & S_IWOTH) != 0) return false;
  return (st.st_mode & S_IWGRP) == 0 || group_is_users_own(st.st_gid, user, db).verdict == Verdict::Own;
}


FolderChain check_folder_chain(const std::string& path, uid_t user, FolderChainFault* fault, const UserDatabase& db) {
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
  // HOME and the cache folder below it usually share their group: judged once.
  std::vector<std::pair<gid_t, GroupOwnership>> judged;
  auto own_group = [&](gid_t gid) {
    for (const auto& [g, own] : judged)
      if (g == gid) return own;
    return judged.emplace_back(gid, group_is_users_own(gid, user, db)).second;
  };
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
    // Nobody but its owner (or root) may rename what is in it.
    if (!owned_by_user_or_root(st, user)) return unsafe(Why::OtherOwner, at);
    if ((st.st_mode & S_ISVTX) == 0) {
      if ((st.st_mode & S_IWOTH) != 0) return unsafe(Why::OpenToOthers, at);
      if ((st.st_mode & S_IWGRP) != 0) {
        const GroupOwnership own = own_group(st.st_gid);
        if (own.verdict == Verdict::NotOwn) return unsafe(Why::OpenToOthers, at);
        if (own.verdict == Verdict::Unknown) return unsafe(Why::Unexamined, at, false, own.error);
      }
    }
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
