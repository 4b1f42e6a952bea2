// Bridge processes: finding the Bridge program, starting one child per port
// with its output appended to a per-port log, stopping the earlier child of
// that port, and polling the new child's health URL.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/port_owner.h"

namespace corvane {

struct RateLimitState;

inline constexpr std::uint16_t kBridgePortMin = 5000;
inline constexpr std::uint16_t kBridgePortMax = 9999;

// A descriptor held by one owner and closed when the owner goes.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  OwnedFd& operator=(OwnedFd&& o) noexcept;
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset();

 private:
  int fd_ = -1;
};

// One started Bridge process. Releasing the handle closes its descriptors; it
// neither signals nor waits for the process.
struct BridgeChild {
  pid_t pid = -1;
  // Wait status, once the process has been waited for. A handle with a status
  // names a pid that may already belong to another process: nothing signals it.
  std::optional<int> exit_status;
  // Pipes to the child's standard streams; a Bridge child has none.
  OwnedFd stdin_pipe, stdout_pipe, stderr_pipe;
};

// Managed state: the children the launcher started, by port.
struct BridgeOpsState {
  std::mutex mu;  // taken only for one map operation at a time
  std::map<std::uint16_t, BridgeChild> children;

  // Overlapping restarts of one port take their turn here for the stop and
  // start, so that every child they start ends up registered or stopped.
  std::mutex restart_mu;  // guards the map of turns only
  std::map<std::uint16_t, std::shared_ptr<std::mutex>> restart_turns;
};

// Removes and gives back the child registered for `port`, if any.
std::optional<BridgeChild> take_bridge_child(BridgeOpsState& state, std::uint16_t port);
// Registers `child` under `port`; a handle already there is released (no signal, no wait).
void store_bridge_child(BridgeOpsState& state, std::uint16_t port, BridgeChild child);
// Collects the exit status of the registered child of `port` if it has ended,
// so that an ended Bridge does not stay a zombie. Never blocks.
void reap_bridge_child_if_exited(BridgeOpsState& state, std::uint16_t port);
// Whether the child `pid` is still the one registered for `port` and has not
// ended (collecting its status if it has). Never blocks.
bool bridge_child_running(BridgeOpsState& state, std::uint16_t port, pid_t pid);

// Durations of a restart; tests pass shorter ones.
struct BridgeTimings {
  std::chrono::milliseconds stop_grace{300};       // SIGTERM to SIGKILL
  std::chrono::milliseconds health_request{2000};  // one health request
  std::chrono::milliseconds health_pause{500};     // between attempts
  std::chrono::milliseconds health_budget{12000};  // no attempt starts after this
  // An earlier run's Bridge on the port: after its SIGKILL, until it has
  // ended and its sockets are gone.
  std::chrono::milliseconds holder_limit{5000};
};

// What the executable lookup looks at, so both row sets can be tested.
struct BridgeLookupInputs {
  std::optional<std::string> env_bin;                 // CORVANE_BRIDGE_BIN as raw bytes, when set
  std::optional<std::filesystem::path> resource_dir;  // none when it cannot be named
  std::filesystem::path core_dir;                     // the native core's folder at build time
  bool dev_build = false;                             // rows relative to the working directory
};

// The inputs of this process: the environment, resource_folder() (src/app/resources.h), the
// build's core folder and corvane::build::kDevBuild.
BridgeLookupInputs current_bridge_lookup_inputs();


// The candidates after CORVANE_BRIDGE_BIN, in lookup order.
std::vector<std::filesystem::path> bridge_candidate_paths(const BridgeLookupInputs& inputs);
// The first candidate that exists (metadata readable, links followed; a folder
// passes too), or the error text.
std::expected<std::filesystem::path, std::string> locate_bridge_executable(const BridgeLookupInputs& inputs);
std::expected<std::filesystem::path, std::string> locate_bridge_executable();

// $HOME/.corvane/logs ("." for an unset HOME); created on every call, failures ignored.
std::filesystem::path bridge_log_dir();
// bridge_log_dir()/bridge-<port>.log
std::filesystem::path bridge_log_path(std::uint16_t port);

// Starts the Bridge: no arguments, our working folder and environment plus the
// Bridge variables, standard input /dev/null, standard output and error
// appended to `log_file`, default signal dispositions, an empty signal mask
// and no other descriptors.
std::expected<BridgeChild, std::string> spawn_bridge(const std::filesystem::path& executable, std::uint16_t port,
                                                     const std::filesystem::path& log_file);
// SIGTERM, `grace`, SIGKILL, then waits for the process. Never fails.
void stop_bridge_child(BridgeChild& child, std::chrono::milliseconds grace = std::chrono::milliseconds(300));

// Whether a process that holds a Bridge port is the launcher's own Bridge,
// left by an earlier run: this user's (real and effective id) and running
// `executable`, the resolved path of the program the launcher starts. Only
// such a process is ever stopped by a restart; any other holder is left alone.
bool is_own_bridge(const std::optional<platform::ProcessIdentity>& holder, uid_t uid,
                   const std::filesystem::path& executable);

// Stops what holds `port` and is our own Bridge (is_own_bridge) as a child of
// this run is stopped, and waits until the sockets it held are gone. Gives the
// ids of the processes it stopped.
std::vector<pid_t> stop_own_bridges_on(std::uint16_t port, const std::filesystem::path& executable,
                                       const BridgeTimings& timings);

// The child a health wait is for. Another process may hold the port, or the
// same port on the other address family (another user's server on [::1]
// beside ours on 127.0.0.1), and its answers are not the child's.
struct HealthWaitChild {
  std::function<bool()> running;  // asked before each attempt: false ends the wait, not healthy
  // The hosts where the child listens on the port ("127.0.0.1", "[::1]"),
  // empty while it does not; the request goes to the first of them, and a 2xx
  // counts only while the child still listens there.
  std::function<std::vector<std::string>()> listen_hosts;
};

// GETs http://<host>:<port>/api/health (no proxy) until a 2xx answers or the
// budget is spent. With `child`, the host is the address the child listens
// on, only an answer while that child runs and listens there counts, and the
// wait ends once it has exited. Without, the host is localhost.
bool poll_bridge_health(std::uint16_t port, const BridgeTimings& timings, const HealthWaitChild& child = {});

// The whole restart with the given durations; restart_bridge uses the defaults.
std::expected<nlohmann::ordered_json, std::string> restart_bridge_with(RateLimitState& rate, BridgeOpsState& state,
                                                               std::uint16_t port, const BridgeTimings& timings);

}  // namespace corvane
