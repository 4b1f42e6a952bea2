// Which process answers on a local TCP port: a health answer says only that
// something listens there, not that it is the process the launcher started.
// Also what a restart needs to tell the launcher's own Bridge, left by an
// earlier run, from anything else that holds the port, and to stop it safely.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::platform {

// A socket that listens for TCP on a local port, as the kernel's tables of
// this network namespace list it.
struct ListeningSocket {
  unsigned long inode = 0;
  // The bound address as a URL host ("127.0.0.1", "[::1]"); a wildcard
  // address gives the loopback address of its family.
  std::string host;
};

// The sockets listening on `port`, IPv4 first.
std::vector<ListeningSocket> listening_sockets(std::uint16_t port);

// The sockets among `sockets` that process `pid` holds.
std::vector<ListeningSocket> sockets_held_by(pid_t pid, const std::vector<ListeningSocket>& sockets);

// The processes holding one of `sockets`, among those whose descriptors this
// process may read: another user's processes stay hidden.
std::vector<pid_t> socket_holders(const std::vector<ListeningSocket>& sockets);

// The hosts of the sockets listening on `port` that a process of the process
// group `group` holds, IPv4 first; empty when the group does not listen there.
std::vector<std::string> group_listen_hosts(pid_t group, std::uint16_t port);

// Whether a process of the process group `group` holds a socket that listens
// for TCP on `port` (any local address, IPv4 or IPv6).
bool group_listens_on(pid_t group, std::uint16_t port);

// Who a process is: its real and effective user ids, and the program it runs
// (what /proc/<pid>/exe names; a program replaced on disk since it started
// reads "<path> (deleted)").
struct ProcessIdentity {
  uid_t real_uid = 0;
  uid_t effective_uid = 0;
  std::string exe;
};

// Nothing when the process is gone or its program cannot be read.
std::optional<ProcessIdentity> process_identity(pid_t pid);

// A process that is not our child, held through a process descriptor: while
// it is held, signals reach that process only, even once its id is reused.
class PinnedProcess {
 public:
  // Nothing when the process is gone or cannot be held.
  static std::optional<PinnedProcess> pin(pid_t pid);
  PinnedProcess(PinnedProcess&& o) noexcept;
  PinnedProcess& operator=(PinnedProcess&& o) noexcept;
  PinnedProcess(const PinnedProcess&) = delete;
  PinnedProcess& operator=(const PinnedProcess&) = delete;
  ~PinnedProcess();

  pid_t pid() const { return pid_; }
  // Whether the process has ended (an unreaped one has too).
  bool ended() const;
  // SIGTERM; SIGKILL when it has not ended `grace` later; then up to `limit`
  // for it to end. True when it has ended.
  bool stop(std::chrono::milliseconds grace, std::chrono::milliseconds limit);

 private:
  PinnedProcess(pid_t pid, int fd) : pid_(pid), fd_(fd) {}
  bool wait_ended(std::chrono::milliseconds limit) const;
  pid_t pid_ = -1;
  int fd_ = -1;
};

}  // namespace corvane::platform
