// The folder chain rule: every folder on the way to a name, and every link,
// held by the user or root, and writable by others only with the sticky bit.
#include "lib/folder_chain.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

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
                          ::lchown((t / "sticky/their-link").c_str(), kOther, kOther) == 0;

  struct Case {
    std::string path;
    FolderChain expected;
    bool needs_other_user = false;
  };
  const Case cases[] = {
      {"mine", FolderChain::Safe},
      {"mine/missing/deeper", FolderChain::Missing},
      {"open/in", FolderChain::Unsafe},
      {"group/in", FolderChain::Unsafe},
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

}  // namespace
}  // namespace corvane
