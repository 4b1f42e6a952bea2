#include "platform/port_owner.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

namespace corvane::platform {
namespace {

// The inodes of the sockets listening on `port`, from the kernel's tables of
// this network namespace ("sl local_address rem_address st … uid timeout inode").
std::set<unsigned long> listening_inodes(std::uint16_t port) {
  constexpr unsigned kListen = 0x0A;
  std::set<unsigned long> out;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
      unsigned long inode = 0;
      if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
        continue;
      const auto colon = local.rfind(':');
      if (colon == std::string::npos) continue;
      if (std::strtoul(state.c_str(), nullptr, 16) != kListen) continue;
      if (std::strtoul(local.c_str() + colon + 1, nullptr, 16) != port) continue;
      if (inode != 0) out.insert(inode);
    }
  }
  return out;
}

// The process group of `pid`, or -1 (field 5 of /proc/<pid>/stat, after the name in parentheses).
pid_t group_of(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(stat.substr(close + 1));
  char state = 0;
  long ppid = 0, pgrp = -1;
  if (!(rest >> state >> ppid >> pgrp)) return -1;
  return static_cast<pid_t>(pgrp);
}

bool holds_one_of(const std::string& pid, const std::set<unsigned long>& inodes) {
  const std::string fds = "/proc/" + pid + "/fd";
  DIR* dir = ::opendir(fds.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    char target[64];
    const std::string link = fds + "/" + e->d_name;
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    unsigned long inode = 0;
    if (std::sscanf(target, "socket:[%lu]", &inode) == 1 && inodes.count(inode) != 0) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

}  // namespace

bool group_listens_on(pid_t group, std::uint16_t port) {
  if (group <= 0) return false;
  const auto inodes = listening_inodes(port);
  if (inodes.empty()) return false;
  // The leader first: a Bridge is usually the process that was started.
  if (holds_one_of(std::to_string(group), inodes)) return true;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return false;
  bool found = false;
  while (const dirent* e = ::readdir(proc)) {
    const std::string pid = e->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid == std::to_string(group)) continue;
    if (group_of(pid) == group && holds_one_of(pid, inodes)) {
      found = true;
      break;
    }
  }
  ::closedir(proc);
  return found;
}

}  // namespace corvane::platform
