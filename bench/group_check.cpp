// Cost of the folder chain rule where HOME and the cache folder are writable by
// the user's own group (a umask of 002): one check of the download folder's
// chain with 200,000 local users, beside one bare walk of the same user
// database, the least that showing "nobody else has it as primary group"
// costs. The database is bound over /etc/passwd and /etc/group in a mount
// namespace of this process, so this needs root. Budget: within 1.5x of one
// walk (the rule walks the database once per check, however many folders on
// the way share the group).
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib/folder_chain.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  const int users = argc > 1 ? std::atoi(argv[1]) : 200000;
  constexpr uid_t kMe = 4201;
  char tmpl[] = "/tmp/corvane-group-bench.XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 1;
  const fs::path dir = tmpl;
  {
    std::ofstream passwd(dir / "passwd");
    passwd << "root:x:0:0::/root:/bin/sh\nme:x:4201:4201::/nonexistent:/bin/sh\n";
    for (int i = 0; i < users; ++i)
      passwd << "user" << i << ":x:" << 100000 + i << ":" << 100000 + i << "::/nonexistent:/bin/sh\n";
    std::ofstream(dir / "group") << "root:x:0:\nme:x:4201:\n";
  }
  const fs::path app = dir / "home/.cache/app";
  fs::create_directories(app);
  for (const fs::path& p : {dir / "home", dir / "home/.cache"}) {
    if (::chown(p.c_str(), kMe, kMe) != 0 || ::chmod(p.c_str(), 0775) != 0) {
      std::printf("group check: skipped (needs root: folders given to another user)\n");
      fs::remove_all(dir);
      return 0;
    }
  }
  if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount((dir / "passwd").c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0 ||
      ::mount((dir / "group").c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0) {
    std::printf("group check: skipped (needs root: no mount namespace for a user database of its own)\n");
    fs::remove_all(dir);
    return 0;
  }

  using clock = std::chrono::steady_clock;
  auto median_ms = [](auto&& run) {
    std::vector<double> ms;
    for (int i = 0; i < 9; ++i) {
      const auto t = clock::now();
      run();
      ms.push_back(std::chrono::duration<double, std::milli>(clock::now() - t).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
  };
  int listed = 0;
  const double walk = median_ms([&] {
    listed = 0;
    ::setpwent();
    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> buf(16 * 1024);
    while (::getpwent_r(&pw, buf.data(), buf.size(), &found) == 0 && found != nullptr) ++listed;
    ::endpwent();
  });
  corvane::FolderChain got = corvane::FolderChain::Unsafe;
  const double check = median_ms([&] { got = corvane::check_folder_chain(app.string(), kMe); });
  fs::remove_all(dir);
  if (got != corvane::FolderChain::Safe || listed != users + 2) {
    std::printf("group check: the chain was not judged safe (%d) or the database not read whole (%d users)\n",
                static_cast<int>(got), listed);
    return 1;
  }
  std::printf("HOME and the cache folder writable by the user's own group, %d local users:\n", users);
  std::printf("  one check of the download folder's chain   %7.1f ms (median of 9)\n", check);
  std::printf("  one bare walk of the user database         %7.1f ms: %.2fx (budget: within 1.5x)\n", walk,
              check / walk);
  return 0;
}
