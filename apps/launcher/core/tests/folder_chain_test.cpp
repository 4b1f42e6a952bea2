// The folder chain rule: every folder on the way to a name, and every link,
// held by the user or root, and writable by others only with the sticky bit,
// or by its group where that group is the user's own.
#include "lib/folder_chain.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
