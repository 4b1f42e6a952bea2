// The folder chain rule: every folder on the way to a name, and every link,
// held by the user or root, and writable by others only with the sticky bit,
// or by its group where that group is the user's own.
#include "lib/folder_chain.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "net_standin.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr uid_t kOther = 65534;  // another user: needs root to make its folders

TEST(FolderChain, EveryFolderAndLinkOnTheWay) {
  TempDir t;
  const uid_t me = ::geteuid();
  auto folder = [&](const std::string& name, mode_t mode) {
    fs::create_directories(t / name);
    ::chmod((t / name).c_str(), mode);
  };
  folder("mine", 0700);
  folder("open", 0777);
  folder("open/in", 0700);
  folder("group", 0770);
  folder("group/in", 0700);
  folder("sticky", 01777);
  folder("sticky/in", 0700);
  folder("theirs", 0755);
  folder("theirs/priv", 0700);
  fs::create_symlink(t / "mine", t / "link-to-mine");
  fs::create_symlink("mine", t / "relative-link");
  fs::create_symlink(t / "theirs/priv", t / "link-to-theirs");
  fs::create_symlink(t / "mine", t / "sticky/their-link");
  const bool other_user = ::chown((t / "theirs").c_str(), kOther, kOther) == 0 &&
                          ::lchown((t / "sticky/their-link").c_str(), kOther, kOther) == 0 &&
                          ::chown((t / "group").c_str(), static_cast<uid_t>(-1), kOther) == 0;

  struct Case {
    std::string path;
    FolderChain expected;
    bool needs_other_user = false;
  };
  const Case cases[] = {
      {"mine", FolderChain::Safe},
      {"mine/missing/deeper", FolderChain::Missing},
      {"open/in", FolderChain::Unsafe},
      // Writable by a group that is not the user's own (one with no member at all).
      {"group/in", FolderChain::Unsafe, true},
      {"sticky/in", FolderChain::Safe},
      {"mine/../sticky/in", FolderChain::Safe},
      {"link-to-mine", FolderChain::Safe},
      {"link-to-mine/missing", FolderChain::Missing},
      {"relative-link/", FolderChain::Safe},
      // A private folder inside another user's folder: they can rename it away.
      {"theirs/priv", FolderChain::Unsafe, true},
      {"theirs/priv/missing", FolderChain::Unsafe, true},
      {"link-to-theirs", FolderChain::Unsafe, true},
      {"mine/../theirs/priv", FolderChain::Unsafe, true},
      // Another user's link in a shared sticky folder, even to a folder of ours.
      {"sticky/their-link", FolderChain::Unsafe, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    if (c.needs_other_user && !other_user) continue;
    EXPECT_EQ(check_folder_chain((t.path() / c.path).string(), me), c.expected);
  }
  EXPECT_EQ(check_folder_chain("", me), FolderChain::Unsafe);
  if (!other_user) GTEST_SKIP() << "cannot give a folder to uid " << kOther << " (not root?): those rows were not run";
}

// Whose a group is, as the user database says: a fixture database of its own,
// bound over the system's in a mount namespace of a child process (needs root).
TEST(FolderChain, AGroupWritableFolderIsSafeOnlyWhereTheGroupIsTheUsersOwn) {
  constexpr uid_t kMe = 4201;
  const char* kPasswd =
      "root:x:0:0::/root:/bin/sh\n"
      "me:x:4201:4201::/nonexistent:/bin/sh\n"
      "mate:x:4202:4210::/nonexistent:/bin/sh\n"
      "other:x:4203:4203::/nonexistent:/bin/sh\n";
  const char* kGroup =
      "root:x:0:\n"
      "me:x:4201:\n"             // my primary group, nobody else in it
      "just-me:x:4211:me\n"      // a group whose only member is me
      "shared:x:4212:me,other\n" // another member
      "mates:x:4210:me\n"        // I am its only listed member, but it is mate's primary group
      "nobody-in:x:4213:\n"      // no member at all
      "other:x:4203:\n";         // another user's own group
  struct Case {
    std::string folder;
    gid_t group;
    mode_t mode;
    FolderChain expected;
  };
  const Case cases[] = {
      {"primary", 4201, 0775, FolderChain::Safe},
      {"primary-full", 4201, 0770, FolderChain::Safe},
      {"listed", 4211, 0775, FolderChain::Safe},
      {"shared", 4212, 0775, FolderChain::Unsafe},
      {"their-primary", 4210, 0775, FolderChain::Unsafe},
      {"no-member", 4213, 0775, FolderChain::Unsafe},
      {"other-users", 4203, 0775, FolderChain::Unsafe},
      {"unknown", 4299, 0775, FolderChain::Unsafe},
      {"primary-open", 4201, 0777, FolderChain::Unsafe},  // the user's group does not make others safe
      {"shared-sticky", 4212, 01775, FolderChain::Safe},
  };
  TempDir t;
  const auto db = t / "db";
  fs::create_directories(db);
  std::ofstream(db / "passwd") << kPasswd;
  std::ofstream(db / "group") << kGroup;
  const auto home = t / "home";
  fs::create_directories(home);
  for (const auto& c : cases) {
    fs::create_directories(home / c.folder / "in");
    if (::chown((home / c.folder).c_str(), kMe, c.group) != 0) GTEST_SKIP() << "cannot give folders to another user (not root?)";
    ::chmod((home / c.folder).c_str(), c.mode);
  }

  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(out[0]);
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount((db / "passwd").c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0 ||
        ::mount((db / "group").c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0)
      ::_exit(2);
    std::string lines;
    for (const auto& c : cases) {
      FolderChainFault fault;
      const FolderChain got = check_folder_chain((home / c.folder / "in").string(), kMe, &fault);
      lines += std::to_string(static_cast<int>(got)) + "|" + fault.path + "\n";
    }
    // A group file this process cannot read: the name service goes on to its
    // next source, which knows no such group; the folder could not be examined.
    // Read as the user, since root reads any file.
    if (::chmod((db / "group").c_str(), 0600) != 0 || ::chmod(t.path().c_str(), 0755) != 0 ||
        ::setresgid(kMe, kMe, kMe) != 0 || ::setgroups(0, nullptr) != 0 || ::setresuid(kMe, kMe, kMe) != 0)
      ::_exit(4);
    FolderChainFault fault;
    const FolderChain got = check_folder_chain((home / "primary" / "in").string(), kMe, &fault);
    lines += std::to_string(static_cast<int>(got)) + "|" + std::to_string(static_cast<int>(fault.why)) + "|" +
             std::to_string(fault.error) + "|" + fault.path + "\n";
    const bool sent = ::write(out[1], lines.data(), lines.size()) == static_cast<ssize_t>(lines.size());
    ::_exit(sent ? 0 : 3);
  }
  ::close(out[1]);
  std::string lines;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) lines.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 2) GTEST_SKIP() << "no mount namespace here: the rows were not run";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  std::istringstream in(lines);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    std::string line;
    std::getline(in, line);
    const auto bar = line.find('|');
    ASSERT_NE(bar, std::string::npos) << line;
    const std::string path = line.substr(bar + 1);
    EXPECT_EQ(line.substr(0, bar), std::to_string(static_cast<int>(c.expected)));
    // A refusal names the folder that is open, not the one asked for.
    EXPECT_EQ(path, c.expected == FolderChain::Unsafe ? (home / c.folder).string() : "");
  }
  std::string unread;
  std::getline(in, unread);
  EXPECT_EQ(unread, std::to_string(static_cast<int>(FolderChain::Unsafe)) + "|" +
                        std::to_string(static_cast<int>(FolderChainFault::Why::Unexamined)) + "|" +
                        std::to_string(EACCES) + "|" + (home / "primary").string());
}

// A user and group database as a directory service may give it: it finds
// users it does not list, and it may fail to be read.
class FixtureDatabase : public UserDatabase {
 public:
  std::vector<UserRecord> users;       // found by id
  std::vector<uid_t> unlisted;         // found, but left out of the walk
  std::vector<GroupRecord> groups;
  int user_error = 0, group_error = 0, walk_error = 0;
  mutable int walks = 0;

  std::expected<std::optional<UserRecord>, int> user(uid_t uid) const override {
    if (user_error != 0) return std::unexpected(user_error);
    for (const auto& u : users)
      if (u.uid == uid) return u;
    return std::nullopt;
  }
  std::expected<std::optional<GroupRecord>, int> group(gid_t gid) const override {
    if (group_error != 0) return std::unexpected(group_error);
    for (const auto& g : groups)
      if (g.gid == gid) return g;
    return std::nullopt;
  }
  int each_user(const std::function<bool(uid_t, gid_t)>& each) const override {
    ++walks;
    for (const auto& u : users)
      if (std::find(unlisted.begin(), unlisted.end(), u.uid) == unlisted.end() && !each(u.uid, u.gid)) return 0;
    return walk_error;
  }
};

// The group rule against a fixture database: the folders are the test's own,
// in its own group; the fixture says whose that group is. HOME and the cache
// folder below it are writable by it, as a umask of 002 leaves them.
TEST(FolderChain, AGroupIsTheUsersOwnOnlyWhereTheDatabasesShowIt) {
  const uid_t me = ::geteuid();
  const gid_t g = ::getegid();
  TempDir t;
  fs::create_directories(t / "home/.cache/app");
  ::chmod((t / "home").c_str(), 0775);
  ::chmod((t / "home/.cache").c_str(), 0775);
  for (const auto* p : {"home", "home/.cache"}) ASSERT_EQ(::chown((t / p).c_str(), me, g), 0);
  // Everything above the test's folder must pass the rule by itself for the rows to mean anything.
  ASSERT_EQ(check_folder_chain(t.path().string(), me), FolderChain::Safe);

  using Why = FolderChainFault::Why;
  constexpr uid_t kMate = 70001;
  struct Case {
    const char* what;
    std::string my_name;
    gid_t my_primary;
    GroupRecord group;
    std::vector<UserRecord> others;
    std::vector<uid_t> unlisted;
    int user_error = 0, group_error = 0, walk_error = 0;
    FolderChain expected;
    Why why = Why::OpenToOthers;
    int error = 0;
  };
  const Case cases[] = {
      {"a per-user group: primary, named as the user, nobody listed", "me", g, {g, "me", {}}, {}, {}, 0, 0, 0,
       FolderChain::Safe},
      {"a per-user group that lists the user", "me", g, {g, "me", {"me"}}, {}, {}, 0, 0, 0, FolderChain::Safe},
      {"a group whose only listed member is the user", "me", 100, {g, "builders", {"me"}}, {}, {}, 0, 0, 0,
       FolderChain::Safe},
      // A "staff" group every directory user has as primary group: the walk lists none of them.
      {"the primary group, not named as the user, nobody listed", "me", g, {g, "staff", {}},
       {{kMate, g, "mate"}}, {kMate}, 0, 0, 0, FolderChain::Unsafe},
      {"the same with no other user at all", "me", g, {g, "staff", {}}, {}, {}, 0, 0, 0, FolderChain::Unsafe},
      {"named as the user but not the user's primary group", "me", 100, {g, "me", {}}, {}, {}, 0, 0, 0,
       FolderChain::Unsafe},
      {"a per-user group with another member listed", "me", g, {g, "me", {"me", "mate"}}, {}, {}, 0, 0, 0,
       FolderChain::Unsafe},
      {"a per-user group that a listed user has as primary", "me", g, {g, "me", {}}, {{kMate, g, "mate"}}, {}, 0, 0,
       0, FolderChain::Unsafe},
      {"the user's only listed group, another listed user's primary", "me", 100, {g, "builders", {"me"}},
       {{kMate, g, "mate"}}, {}, 0, 0, 0, FolderChain::Unsafe},
      {"a group with no member at all", "me", 100, {g, "daemon", {}}, {}, {}, 0, 0, 0, FolderChain::Unsafe},
      {"a group the database does not know", "me", g, {g + 1, "me", {}}, {}, {}, 0, 0, 0, FolderChain::Unsafe},
      // What cannot be read cannot show anything.
      {"an unreadable group database", "me", g, {g, "me", {}}, {}, {}, 0, EACCES, 0, FolderChain::Unsafe,
       Why::Unexamined, EACCES},
      {"an unreadable user database", "me", g, {g, "me", {}}, {}, {}, EIO, 0, 0, FolderChain::Unsafe, Why::Unexamined,
       EIO},
      {"a walk that ends in an error", "me", g, {g, "me", {}}, {}, {}, 0, 0, EIO, FolderChain::Unsafe,
       Why::Unexamined, EIO},
      {"a user the database does not know", "", g, {g, "me", {}}, {}, {}, 0, 0, 0, FolderChain::Unsafe,
       Why::Unexamined, ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FixtureDatabase db;
    if (!c.my_name.empty()) db.users.push_back({me, c.my_primary, c.my_name});
    db.users.insert(db.users.end(), c.others.begin(), c.others.end());
    db.unlisted = c.unlisted;
    db.groups = {c.group, {100, "users", {}}};
    db.user_error = c.user_error;
    db.group_error = c.group_error;
    db.walk_error = c.walk_error;
    FolderChainFault fault;
    EXPECT_EQ(check_folder_chain((t / "home/.cache/app").string(), me, &fault, db), c.expected);
    if (c.expected == FolderChain::Unsafe) {
      EXPECT_EQ(fault.why, c.why);
      EXPECT_EQ(fault.path, (t / "home").string());  // the first folder open to the group, as reached
      EXPECT_EQ(fault.error, c.error);
    } else {
      // Two folders of one group, one walk of the user database.
      EXPECT_EQ(db.walks, 1);
    }
    struct stat st{};
    ASSERT_EQ(::stat((t / "home").c_str(), &st), 0);
    EXPECT_EQ(only_user_may_write(st, me, db), c.expected == FolderChain::Safe);
  }
}

// A refusal names what breaks the rule, as the walk reached it.
TEST(FolderChain, TheFaultNamesTheFolderOrLink) {
  TempDir t;
  fs::create_directories(t / "mine/open/deep/er");
  ::chmod((t / "mine/open").c_str(), 0777);
  fs::create_symlink(t / "mine/open/deep", t / "via-link");
  struct Case {
    std::string path;
    std::string named;
  };
  const Case cases[] = {
      {"mine/open/deep/er", "mine/open"},
      {"via-link/er", "mine/open"},
      {"mine/open/../open/deep", "mine/open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    FolderChainFault fault;
    EXPECT_EQ(check_folder_chain((t / c.path).string(), ::geteuid(), &fault), FolderChain::Unsafe);
    EXPECT_EQ(fault.why, FolderChainFault::Why::OpenToOthers);
    EXPECT_EQ(fault.path, (t / c.named).string());
    EXPECT_FALSE(fault.link);
  }
}

}  // namespace
}  // namespace corvane
