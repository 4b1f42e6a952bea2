/*
 * Finds which local processes hold TCP sockets listening on a port by reading the kernel's /proc
 * tables. listening_sockets turns /proc/net/tcp and tcp6 into inode and host pairs. The other
 * lookups match those inodes against the socket links under /proc/<pid>/fd: for one process, for
 * every readable process, or for a process group starting at its leader. process_identity reads a
 * process's uids and executable link. PinnedProcess owns a process descriptor, can be moved but
 * not copied, and polls the descriptor to learn when the process has ended.
 */
#include "platform/port_owner.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

namespace corvane::platform {
namespace {

// One address of the kernel's tables: 8 hex digits for IPv4, 32 for IPv6,
// each group of 8 the bytes of one 32-bit word in this machine's order.
std::optional<std::string> url_host(const std::string& hex) {
  // The length picks the family: 32 digits is IPv6, 8 is IPv4, and any other length gives no host.
  const bool v6 = hex.size() == 32;
  if (!v6 && hex.size() != 8) return std::nullopt;
  std::array<unsigned char, 16> bytes{};
  for (std::size_t word = 0; word < hex.size() / 8; ++word) {
    const std::string digits = hex.substr(word * 8, 8);
    char* end = nullptr;
    const auto value = static_cast<std::uint32_t>(std::strtoul(digits.c_str(), &end, 16));
    // All 8 characters must be hex digits. On a little-endian machine, "0100007F" parses to
    // 0x0100007F, and memcpy lays it out as 127.0.0.1.
    if (end != digits.c_str() + 8) return std::nullopt;
    std::memcpy(bytes.data() + word * 4, &value, 4);
  }
  // All-zero bytes mean a wildcard bind. It is reported as the loopback address of its family, so
  // the host can be used to connect.
  const bool wildcard = std::all_of(bytes.begin(), bytes.begin() + (v6 ? 16 : 4), [](unsigned char b) { return b == 0; });
  if (wildcard) return v6 ? "[::1]" : "127.0.0.1";
  char text[INET6_ADDRSTRLEN] = {};
  if (::inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), text, sizeof text) == nullptr) return std::nullopt;
  // IPv6 text is bracketed so it can stand as a URL host.
  return v6 ? "[" + std::string(text) + "]" : std::string(text);
}

// The process group of `pid`, or -1 (field 5 of /proc/<pid>/stat, after the name in parentheses).
pid_t group_of(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/stat");
  // A vanished or unreadable process leaves the text empty, so no ')' is found and the result is
  // -1.
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The last ')' is used because the process name itself may contain ')' or spaces.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(stat.substr(close + 1));
  char state = 0;
  long ppid = 0, pgrp = -1;
  // After the name come the state, the parent id, and then the process group, which is the third
  // value read.
  if (!(rest >> state >> ppid >> pgrp)) return -1;
  return static_cast<pid_t>(pgrp);
}

// The socket inodes among `inodes` that process `pid` holds.
std::set<unsigned long> held_inodes(const std::string& pid, const std::set<unsigned long>& inodes) {
  std::set<unsigned long> out;
  const std::string fds = "/proc/" + pid + "/fd";
  DIR* dir = ::opendir(fds.c_str());
  // A process that is gone, or whose descriptors this process may not read, holds nothing.
  if (dir == nullptr) return out;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    char target[64];
    const std::string link = fds + "/" + e->d_name;
    // A non-socket link such as a file path may be cut to 63 bytes; sscanf still rejects it, since
    // it does not start with "socket:[".
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    unsigned long inode = 0;
    if (std::sscanf(target, "socket:[%lu]", &inode) == 1 && inodes.count(inode) != 0) out.insert(inode);
  }
  ::closedir(dir);
  return out;
}

std::set<unsigned long> inodes_of(const std::vector<ListeningSocket>& sockets) {
  std::set<unsigned long> out;
  for (const auto& s : sockets) out.insert(s.inode);
  return out;
}

bool is_pid(const std::string& name) {
  // Only names made entirely of digits are processes, so entries like "self" or "net" are skipped.
  return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

// Every process id in /proc.
std::vector<std::string> all_pids() {
  std::vector<std::string> out;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return out;
  while (const dirent* e = ::readdir(proc)) {
    if (is_pid(e->d_name)) out.emplace_back(e->d_name);
  }
  ::closedir(proc);
  return out;
}

}  // namespace

std::vector<ListeningSocket> listening_sockets(std::uint16_t port) {
  // The state value these tables give a listening socket.
  constexpr unsigned kListen = 0x0A;
  std::vector<ListeningSocket> out;
  // "sl local_address rem_address st … uid timeout inode"
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    // Reading tcp before tcp6 is what puts IPv4 sockets first.
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
      unsigned long inode = 0;
      // Lines with too few fields are skipped.
      if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
        continue;
      // The last colon separates the hex address from the hex port.
      const auto colon = local.rfind(':');
      if (colon == std::string::npos) continue;
      if (std::strtoul(state.c_str(), nullptr, 16) != kListen) continue;
      // The port is hex as well: port 8080 appears as "1F90".
      if (std::strtoul(local.c_str() + colon + 1, nullptr, 16) != port) continue;
      // An inode of 0 cannot match any socket link under /proc/<pid>/fd, so such entries are
      // dropped.
      if (inode == 0) continue;
      if (auto host = url_host(local.substr(0, colon))) out.push_back({inode, *host});
    }
  }
  return out;
}

std::vector<ListeningSocket> sockets_held_by(pid_t pid, const std::vector<ListeningSocket>& sockets) {
  std::vector<ListeningSocket> out;
  if (pid <= 0 || sockets.empty()) return out;
  const auto held = held_inodes(std::to_string(pid), inodes_of(sockets));
  for (const auto& s : sockets) {
    if (held.count(s.inode) != 0) out.push_back(s);
  }
  return out;
}

std::vector<pid_t> socket_holders(const std::vector<ListeningSocket>& sockets) {
  std::vector<pid_t> out;
  if (sockets.empty()) return out;
  const auto inodes = inodes_of(sockets);
  for (const std::string& pid : all_pids()) {
    // The stol call cannot fail here, because all_pids returns only all-digit names.
    if (!held_inodes(pid, inodes).empty()) out.push_back(static_cast<pid_t>(std::stol(pid)));
  }
  return out;
}

std::vector<std::string> group_listen_hosts(pid_t group, std::uint16_t port) {
  std::vector<std::string> out;
  if (group <= 0) return out;
  const auto sockets = listening_sockets(port);
  if (sockets.empty()) return out;
  const auto inodes = inodes_of(sockets);
  // The leader first: a Bridge is usually the process that was started.
  const std::string leader = std::to_string(group);
  // If the leader already holds every inode, the scan over all of /proc is skipped.
  std::set<unsigned long> held = held_inodes(leader, inodes);
  if (held.size() < inodes.size()) {
    for (const std::string& pid : all_pids()) {
      // group_of gives -1 for an unreadable process, which never equals a positive group.
      if (pid == leader || group_of(pid) != group) continue;
      held.merge(held_inodes(pid, inodes));
    }
  }
  for (const auto& s : sockets) {
    if (held.count(s.inode) != 0 && std::find(out.begin(), out.end(), s.host) == out.end()) out.push_back(s.host);
  }
  return out;
}

bool group_listens_on(pid_t group, std::uint16_t port) { return !group_listen_hosts(group, port).empty(); }

std::optional<ProcessIdentity> process_identity(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  const std::string dir = "/proc/" + std::to_string(pid);
  ProcessIdentity id;
  std::ifstream status(dir + "/status");
  std::string line;
  bool uids = false;
  while (std::getline(status, line)) {
    // Only the first Uid line is used; its first two values are the real and effective ids.
    if (!line.starts_with("Uid:")) continue;
    std::istringstream fields(line.substr(4));
    unsigned long real = 0, effective = 0;
    uids = static_cast<bool>(fields >> real >> effective);
    id.real_uid = static_cast<uid_t>(real);
    id.effective_uid = static_cast<uid_t>(effective);
    break;
  }
  if (!uids) return std::nullopt;
  std::string target(PATH_MAX, '\0');
  const ssize_t n = ::readlink((dir + "/exe").c_str(), target.data(), target.size());
  // A link that fills the whole PATH_MAX buffer may be cut short, so it is refused like a failed
  // read.
  if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
  target.resize(static_cast<std::size_t>(n));
  id.exe = std::move(target);
  return id;
}

// ---- a process held by a process descriptor ----

std::optional<PinnedProcess> PinnedProcess::pin(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  // The descriptor refers to this process only; opening it fails when the process is already gone.
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd < 0) return std::nullopt;
  return PinnedProcess(pid, static_cast<int>(fd));
}

// The moved-from object gets -1, so its destructor closes nothing.
PinnedProcess::PinnedProcess(PinnedProcess&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)), fd_(std::exchange(o.fd_, -1)) {}

PinnedProcess& PinnedProcess::operator=(PinnedProcess&& o) noexcept {
  if (this != &o) {
    // The object's own descriptor is closed before it takes the other's, so the old one does not
    // leak.
    if (fd_ >= 0) ::close(fd_);
    pid_ = std::exchange(o.pid_, -1);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

PinnedProcess::~PinnedProcess() {
  if (fd_ >= 0) ::close(fd_);
}

bool PinnedProcess::wait_ended(std::chrono::milliseconds limit) const {
  // The descriptor reads as ready once the process has ended.
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    // The time left is recomputed each round, so retries after EINTR never extend the total. A
    // negative remainder is clamped to 0, which makes a single non-blocking check.
    const int rc = ::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
    if (rc > 0) return true;
    if (rc == 0) return false;
    // Any poll error other than EINTR reports the process as not ended.
    if (errno != EINTR) return false;
  }
}

// A moved-from object, with descriptor -1, counts as ended.
bool PinnedProcess::ended() const { return fd_ < 0 || wait_ended(std::chrono::milliseconds(0)); }

bool PinnedProcess::stop(std::chrono::milliseconds grace, std::chrono::milliseconds limit) {
  // A moved-from object has nothing to signal and counts as stopped.
  if (fd_ < 0) return true;
  ::syscall(SYS_pidfd_send_signal, fd_, SIGTERM, nullptr, 0);
  // A process that has already ended makes the descriptor ready, so this returns true at once.
  if (wait_ended(grace)) return true;
  ::syscall(SYS_pidfd_send_signal, fd_, SIGKILL, nullptr, 0);
  // SIGKILL was sent just above; the result is whether the process ends within `limit`.
  return wait_ended(limit);
}

}  // namespace corvane::platform
