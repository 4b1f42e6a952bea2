// Single instance: the first launch listens on a Unix-domain socket; a later
// launch hands its working folder and arguments to it and ends with status 0
// before any window exists.
//
// The socket lives in $XDG_RUNTIME_DIR (or, without one, a private folder of
// ours under the cache folder), has mode 0600, and takes hand-overs only from our own user
// (SO_PEERCRED) and only up to kMaxHandoverBytes. A lock file held by the
// running instance keeps two simultaneous first launches from both listening.
#pragma once
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/plugin.h"

namespace corvane::shell::plugins {

inline constexpr std::size_t kMaxHandoverBytes = 64 * 1024;

// "{app id with every . and - written as _}_si.sock"
std::string single_instance_socket_name(std::string_view app_id);

// The folder for the socket: `runtime_dir` when it is an absolute path to a
// folder of ours that nobody else may enter, else "<cache home>/<app id>/run",
// created 0700 and checked to be ours and no link (never a shared folder such
// as /tmp, where another user could plant the name first). `cache_home`
// defaults to $XDG_CACHE_HOME when absolute, else ~/.cache. An error text when
// neither will do.
std::expected<std::filesystem::path, std::string> single_instance_dir(const char* runtime_dir);
std::expected<std::filesystem::path, std::string> single_instance_dir(const char* runtime_dir,
                                                                      const std::filesystem::path& cache_home);

struct Handover {
  std::string cwd;
  std::vector<std::string> args;
  bool operator==(const Handover&) const = default;
};
// Lossless for any argument bytes (arguments cannot hold NUL).
std::string encode_handover(const Handover& h);
std::optional<Handover> decode_handover(std::string_view bytes);

struct InstancePaths {
  std::filesystem::path socket;
  std::filesystem::path lock;
};
InstancePaths instance_paths(const std::filesystem::path& dir, std::string_view app_id);

enum class InstanceRole {
  Primary,    // listening: later launches reach us
  Secondary,  // the message went to the running instance
  Alone,      // neither possible: run without single instance
};

struct InstanceClaim {
  InstanceRole role = InstanceRole::Alone;
  int listen_fd = -1;  // Primary
  int lock_fd = -1;    // Primary: held for the life of the process
  std::string why;     // Alone
};

// Hands `message` to a running instance, or becomes the running instance.
// Waits at most `limit` for an instance that holds the lock but does not
// listen yet.
InstanceClaim claim_instance(const InstancePaths& paths, const std::string& message,
                             std::chrono::milliseconds limit = std::chrono::seconds(5));

// Reads one hand-over from an accepted connection and acknowledges it.
// nullopt when the peer is another user, the message is too large, malformed
// or does not arrive whole within `limit` (one deadline for the whole
// message, however it trickles in). Does not close `fd`.
std::optional<Handover> read_handover(int fd, std::chrono::milliseconds limit = std::chrono::seconds(3));

// The activation callback: arguments and working folder of the later launch.
// Called on a runtime worker thread.
using ActivationCallback =
    std::function<void(App& app, const std::vector<std::string>& args, const std::string& cwd)>;

// `args`: this process's arguments (without argv[0]), sent when handing over.
std::unique_ptr<Plugin> make_single_instance_plugin(ActivationCallback on_activate, std::vector<std::string> args);

}  // namespace corvane::shell::plugins
