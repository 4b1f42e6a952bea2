#include "src/bridges/bridge_ops.h"
#include "src/app/resources.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>

#include "build_config.h"
#include "lib/http_client.h"
#include "lib/text.h"
#include "platform/port_owner.h"
#include "platform/spawn.h"
#include "src/bridges/bridge_log.h"
#include "src/bridges/health_probe.h"
#include "src/app/commands.h"
#include "src/app/rate_limit.h"

extern char** environ;

namespace corvane {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBridgeName = "Corvane.Bridge";
constexpr std::string_view kBridgeNotFound =
    "Bridge binary not found. Set CORVANE_BRIDGE_BIN or run 'dotnet build' for Corvane.Bridge.";

bool path_exists(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

}  // namespace

OwnedFd& OwnedFd::operator=(OwnedFd&& o) noexcept {
  if (this != &o) {
    reset();
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

void OwnedFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::optional<BridgeChild> take_bridge_child(BridgeOpsState& state, std::uint16_t port) {
  std::lock_guard lock(state.mu);
  auto it = state.children.find(port);
  if (it == state.children.end()) return std::nullopt;
  BridgeChild child = std::move(it->second);
  state.children.erase(it);
  return child;
}

void store_bridge_child(BridgeOpsState& state, std::uint16_t port, BridgeChild child) {
  BridgeChild released;  // closed after the lock is let go
  std::lock_guard lock(state.mu);
  auto [it, inserted] = state.children.try_emplace(port);
  if (!inserted) released = std::move(it->second);
  it->second = std::move(child);
}

void reap_bridge_child_if_exited(BridgeOpsState& state, std::uint16_t port) {
  std::lock_guard lock(state.mu);
  auto it = state.children.find(port);
  if (it == state.children.end() || it->second.exit_status || it->second.pid <= 0) return;
  int status = 0;
  // The registered handle owns this pid and nothing else reaps it, so the
  // pid cannot have been reused while the entry has no status.
  if (::waitpid(it->second.pid, &status, WNOHANG) == it->second.pid) it->second.exit_status = status;
}

bool bridge_child_running(BridgeOpsState& state, std::uint16_t port, pid_t pid) {
  reap_bridge_child_if_exited(state, port);
  std::lock_guard lock(state.mu);
  auto it = state.children.find(port);
  return it != state.children.end() && it->second.pid == pid && !it->second.exit_status;
}

// ---- executable lookup ----

BridgeLookupInputs current_bridge_lookup_inputs() {
  BridgeLookupInputs in;
  in.env_bin = env_text("CORVANE_BRIDGE_BIN");
  in.resource_dir = resource_folder();
  in.core_dir = fs::path(std::string(build::kSourceDir)) / "apps" / "launcher" / "core";
  in.dev_build = build::kDevBuild;
  return in;
}

std::vector<fs::path> bridge_candidate_paths(const BridgeLookupInputs& in) {
  std::vector<fs::path> out;
  if (in.resource_dir) out.push_back(*in.resource_dir / "resources" / "bridge" / kBridgeName);

  // A build of the Bridge in a checkout beside apps/ at the repository root,
  // found through the core folder recorded at build time.
  static constexpr std::array<std::string_view, 5> kBuildVariants = {
      "Release/net8.0/publish", "Debug", "Release", "Debug/net8.0", "Release/net8.0"};
  const fs::path bin = in.core_dir / "../../.." / "corvane-cli/src/Corvane.Bridge/bin";
  for (auto variant : kBuildVariants) out.push_back(bin / variant / kBridgeName);

  // Relative to the working directory: development builds only, so that a
  // release build never runs a program from wherever it was started.
  if (in.dev_build) {
    static constexpr std::array<std::string_view, 6> kRelative = {
        "../../../corvane-cli/src/Corvane.Bridge/bin/Release/net8.0/publish",
        "../../../corvane-cli/src/Corvane.Bridge/bin/Debug/net8.0",
        "../../../corvane-cli/src/Corvane.Bridge/bin/Release/net8.0",
        "../../corvane-cli/src/Corvane.Bridge/bin/Release/net8.0/publish",
        "../../corvane-cli/src/Corvane.Bridge/bin/Debug/net8.0",
        "../../corvane-cli/src/Corvane.Bridge/bin/Release/net8.0",
    };
    for (auto dir : kRelative) out.push_back(fs::path(dir) / kBridgeName);
  }
  return out;
}

std::expected<fs::path, std::string> locate_bridge_executable(const BridgeLookupInputs& in) {
  if (in.env_bin && text::is_valid_utf8(*in.env_bin)) {
    if (!path_exists(*in.env_bin)) {
      return std::unexpected("CORVANE_BRIDGE_BIN is set to '" + *in.env_bin + "' but the file does not exist");
    }
    return fs::path(*in.env_bin);
  }
  for (const fs::path& candidate : bridge_candidate_paths(in)) {
    if (path_exists(candidate)) return candidate;
  }
  return std::unexpected(std::string(kBridgeNotFound));
}

std::expected<fs::path, std::string> locate_bridge_executable() {
  return locate_bridge_executable(current_bridge_lookup_inputs());
}

// ---- log files ----

fs::path bridge_log_dir() {
  const char* home = std::getenv("HOME");
  fs::path dir = fs::path(home ? home : ".") / ".corvane" / "logs";
  std::error_code ignored;
  fs::create_directories(dir, ignored);
  return dir;
}

fs::path bridge_log_path(std::uint16_t port) { return bridge_log_dir() / ("bridge-" + std::to_string(port) + ".log"); }

// ---- processes ----

namespace {

// The environment of the child: ours, with the Bridge variables set.
std::vector<std::string> bridge_environment(std::uint16_t port) {
  std::string aspnet = "Production";
  if (auto v = env_text("CORVANE_BRIDGE_ENVIRONMENT"); v && text::is_valid_utf8(*v)) aspnet = *v;
  const std::array<std::pair<std::string_view, std::string>, 3> added = {{
      {"CORVANE_BRIDGE_PORT", std::to_string(port)},
      {"CORVANE_BRIDGE_REGISTRY_MODE", "sidecar"},
      {"ASPNETCORE_ENVIRONMENT", aspnet},
  }};
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    if (!platform::passed_to_children(entry)) continue;
    bool replaced = false;
    for (const auto& [name, value] : added) {
      if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') replaced = true;
    }
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [name, value] : added) env.push_back(std::string(name) + "=" + value);
  return env;
}

// Moves a descriptor to 3 or above (close-on-exec), so that the child's
// dup2 onto 1 and 2 never meets the same number.
int lift_fd(int fd) {
  if (fd < 0 || fd >= 3) return fd;
  const int lifted = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int err = errno;
  ::close(fd);
  errno = err;
  return lifted;
}

}  // namespace

std::expected<BridgeChild, std::string> spawn_bridge(const fs::path& executable, std::uint16_t port,
                                                     const fs::path& log_file) {
  OwnedFd out(lift_fd(::open(log_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666)));
  if (!out) {
    std::string cause = std::strerror(errno);
    // A missing folder is only the symptom: the real cause is why it could not be made.
    if (errno == ENOENT) {
      std::error_code ec;
      fs::create_directories(log_file.parent_path(), ec);
      if (ec) cause = ec.message();
    }
    return std::unexpected("Cannot open log file: " + cause);
  }
  OwnedFd err(::fcntl(out.get(), F_DUPFD_CLOEXEC, 3));
  if (!err) return std::unexpected("Cannot clone log handle: " + std::string(std::strerror(errno)));

  std::vector<std::string> env = bridge_environment(port);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = executable.string();
  char* argv[] = {program.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  platform::init_child_spawnattr(&attr);
  // A process group of its own: Ctrl-C in the terminal that started the
  // launcher reaches the launcher's group only, and the Bridge outlives it.
  platform::own_process_group(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err.get(), 2);
  // Whatever a library opened without close-on-exec stays with us.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // Our copies of the log descriptors close here (OwnedFd), started or not.
  if (rc != 0) return std::unexpected("Failed to spawn Bridge: " + std::string(std::strerror(rc)));
  BridgeChild child;
  child.pid = pid;
  return child;
}

void stop_bridge_child(BridgeChild& child, std::chrono::milliseconds grace) {
  if (child.pid > 0 && !child.exit_status) {
    ::kill(child.pid, SIGTERM);
    std::this_thread::sleep_for(grace);
    ::kill(child.pid, SIGKILL);
  }
  child.stdin_pipe.reset();
  if (child.pid > 0 && !child.exit_status) {
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(child.pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r == child.pid) child.exit_status = status;
  }
}

// ---- an earlier run's Bridge ----

bool is_own_bridge(const std::optional<platform::ProcessIdentity>& holder, uid_t uid, const fs::path& executable) {
  return holder && holder->real_uid == uid && holder->effective_uid == uid && !executable.empty() &&
         holder->exe == executable.string();
}

std::vector<pid_t> stop_own_bridges_on(std::uint16_t port, const fs::path& executable, const BridgeTimings& timings) {
  std::vector<pid_t> stopped;
  std::error_code ec;
  const fs::path own = fs::canonical(executable, ec);  // what /proc/<pid>/exe names for it
  if (ec) return stopped;
  const auto sockets = platform::listening_sockets(port);
  if (sockets.empty()) return stopped;

  std::vector<platform::ListeningSocket> freed;
  for (const pid_t pid : platform::socket_holders(sockets)) {
    auto pinned = platform::PinnedProcess::pin(pid);
    if (!pinned) continue;
    const auto identity = platform::process_identity(pid);
    const auto held = platform::sockets_held_by(pid, sockets);
    // Read while it is held and has not ended, so these are the facts of the
    // pinned process, not of a later one that got its id.
    if (held.empty() || pinned->ended() || !is_own_bridge(identity, ::getuid(), own)) continue;
    pinned->stop(timings.stop_grace, timings.holder_limit);
    stopped.push_back(pid);
    freed.insert(freed.end(), held.begin(), held.end());
  }
  if (freed.empty()) return stopped;

  // A socket closes with the last process that holds it: wait for that, so
  // the new child finds the port free.
  const auto until = std::chrono::steady_clock::now() + timings.holder_limit;
  for (;;) {
    const auto now_listening = platform::listening_sockets(port);
    const bool gone = std::none_of(freed.begin(), freed.end(), [&](const platform::ListeningSocket& f) {
      return std::any_of(now_listening.begin(), now_listening.end(),
                         [&](const platform::ListeningSocket& s) { return s.inode == f.inode; });
    });
    if (gone || std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return stopped;
}

// ---- health ----

bool poll_bridge_health(std::uint16_t port, const BridgeTimings& timings, const HealthWaitChild& child) {
  http::Request request;
  request.method = "GET";
  request.no_proxy = true;  // loopback: never through an environment proxy
  request.redirects = http::Redirects::HttpOrHttps;  // the client's default policy
  request.total_timeout = timings.health_request;
  request.on_head = [](const http::Head&) { return false; };  // the body is not read
  const std::string path = ":" + std::to_string(port) + "/api/health";

  const auto start = std::chrono::steady_clock::now();
  for (bool first = true;;) {
    if (std::chrono::steady_clock::now() - start >= timings.health_budget) return false;
    if (child.running && !child.running()) return false;
    std::string host = "localhost";
    if (child.listen_hosts) {
      // Not listening yet: nothing on the port can answer for the child.
      const auto hosts = child.listen_hosts();
      if (hosts.empty()) {
        std::this_thread::sleep_for(timings.health_pause);
        continue;
      }
      host = hosts.front();
    }
    request.url = "http://" + host + path;
    auto response = http::perform(request);
    if (response && response->status() >= 200 && response->status() <= 299) {
      if (!child.listen_hosts) return true;
      const auto hosts = child.listen_hosts();
      if ((!child.running || child.running()) && std::find(hosts.begin(), hosts.end(), host) != hosts.end())
        return true;
    }
    // A request that cannot even be built will never succeed: no client.
    if (first && !response && response.error().kind == http::Error::Kind::Builder) return false;
    first = false;
    std::this_thread::sleep_for(timings.health_pause);
  }
}

// ---- the command ----

namespace {

// After a restart whose child never answered: whether the child has ended
// and what holds the port answers as no Bridge does (a Bridge that a product
// app started keeps the message that says so).
bool port_held_by_another_program(BridgeOpsState& state, std::uint16_t port, pid_t pid) {
  if (bridge_child_running(state, port, pid)) return false;
  return probe_bridge_port(port).listener == PortListener::Other;
}

std::shared_ptr<std::mutex> restart_turn(BridgeOpsState& state, std::uint16_t port) {
  std::lock_guard lock(state.restart_mu);
  auto& turn = state.restart_turns[port];
  if (!turn) turn = std::make_shared<std::mutex>();
  return turn;
}

}  // namespace

std::expected<nlohmann::ordered_json, std::string> restart_bridge_with(RateLimitState& rate, BridgeOpsState& state,
                                                               std::uint16_t port, const BridgeTimings& timings) {
  if (auto refused = check_rate_limit(rate, "restart_bridge")) return std::unexpected(*refused);
  if (port < kBridgePortMin || port > kBridgePortMax) {
    return std::unexpected("Port " + std::to_string(port) + " is outside the Bridge range " +
                           std::to_string(kBridgePortMin) + "-" + std::to_string(kBridgePortMax) + ".");
  }
  auto executable = locate_bridge_executable();
  if (!executable) return std::unexpected(executable.error());
  const fs::path log_file = bridge_log_path(port);

  pid_t pid = -1;
  {
    auto turn = restart_turn(state, port);
    std::lock_guard in_turn(*turn);
    if (auto old = take_bridge_child(state, port)) stop_bridge_child(*old, timings.stop_grace);
    // Our own Bridge left by an earlier run would keep the new child from
    // listening; anything else on the port is never stopped.
    stop_own_bridges_on(port, *executable, timings);
    auto child = spawn_bridge(*executable, port, log_file);
    if (!child) return std::unexpected(child.error());
    pid = child->pid;
    store_bridge_child(state, port, std::move(*child));
  }

  // Healthy means this child answers: it still runs, and the answer comes
  // from an address it listens on (it leads a process group of its own, so a
  // helper it starts counts).
  const HealthWaitChild ours{
      [&] { return bridge_child_running(state, port, pid); },
      [&] { return platform::group_listen_hosts(pid, port); },
  };
  const bool healthy = poll_bridge_health(port, timings, ours);
  reap_bridge_child_if_exited(state, port);

  nlohmann::ordered_json result = nlohmann::ordered_json::object();
  result["spawned"] = true;
  result["healthy"] = healthy;
  const std::string on = "Bridge on :" + std::to_string(port);
  if (healthy) {
    result["message"] = on + " restarted and healthy.";
  } else if (port_held_by_another_program(state, port, pid)) {
    result["message"] = on + " could not start: port " + std::to_string(port) + " is in use by another program.";
  } else {
    result["message"] = on + " was (re)started but has not answered /api/health yet. If a product app "
                             "already owns this port, quit it and try again.";
  }
  return result;
}

Result<nlohmann::ordered_json> restart_bridge(shell::App&, RateLimitState& rate, BridgeOpsState& state, std::uint16_t port) {
  return restart_bridge_with(rate, state, port, BridgeTimings{});
}

}  // namespace corvane
