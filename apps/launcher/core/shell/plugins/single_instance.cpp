/*
 * Keeps one running instance per user. A launch either becomes primary and listens on a Unix
 * socket in a private folder, or hands its working folder and arguments to the primary and exits.
 * claim_instance() decides the role from a flock-held lock file and the state of the socket path.
 * encode_handover and decode_handover frame the message as NUL-ended parts, and read_handover
 * reads one message per connection under a deadline and acknowledges it. The plug-in claims in
 * initialize(), accepts on the runtime executor and passes the received arguments to the
 * activation callback.
 */
#include "shell/plugins/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include <asio/local/stream_protocol.hpp>

#include "build_config.h"
#include "lib/runtime.h"

namespace corvane::shell::plugins {
namespace {

// The first part of every handover message; decode_handover rejects anything that does not start
// with it.
constexpr std::string_view kMagic = "corvane-handover-1";
// Bounds each wait of the sending side, both for writing and for the one-byte acknowledgement.
constexpr int kIoTimeoutMs = 3000;

bool fill_address(const std::filesystem::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string& p = path.native();
  // The path and its terminating NUL must fit in sun_path. A longer path fails rather than being
  // truncated.
  if (p.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return true;
}

bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  // SO_PEERCRED reports the credentials of the process at the other end, and only the same user id
  // passes.
  return cred.uid == getuid();
}

bool wait_fd(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  while (true) {
    int r = poll(&p, 1, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    // A timeout and any error other than EINTR both return false.
    return r > 0;
  }
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    if (!wait_fd(fd, POLLOUT, kIoTimeoutMs)) return false;
    // MSG_NOSIGNAL makes a closed peer show up as an error here instead of raising SIGPIPE.
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// What is at the socket path: nothing, our own socket, or something we must
// not touch.
enum class PathState { Missing, OurSocket, Foreign };
PathState socket_path_state(const std::filesystem::path& path) {
  struct stat st{};
  // lstat does not follow a link, so a symbolic link at the path counts as Foreign. Any error
  // other than ENOENT is Foreign too.
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? PathState::Missing : PathState::Foreign;
  if (!S_ISSOCK(st.st_mode) || st.st_uid != getuid()) return PathState::Foreign;
  return PathState::OurSocket;
}

enum class Connect { Delivered, Refused, Foreign };
Connect try_hand_over(const std::filesystem::path& path, const std::string& message) {
  sockaddr_un addr;
  if (!fill_address(path, addr)) return Connect::Foreign;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A failed socket() or connect() is Refused, which lets claim_instance go on to try the lock.
  if (fd < 0) return Connect::Refused;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return Connect::Refused;
  }
  // Never hand our arguments (they may carry a sign-in token) to another user.
  if (!peer_is_us(fd)) {
    close(fd);
    return Connect::Foreign;
  }
  bool sent = write_all(fd, message);
  // Closing the write side gives the reader end of file, which is how read_handover knows the
  // message is complete.
  shutdown(fd, SHUT_WR);
  if (sent && wait_fd(fd, POLLIN, kIoTimeoutMs)) {
    char ack;
    (void)!recv(fd, &ack, 1, 0);
  }
  close(fd);
  // Once connected to our own running instance, this launch is over either way.
  return Connect::Delivered;
}

int listen_on(const std::filesystem::path& path) {
  sockaddr_un addr;
  if (!fill_address(path, addr)) return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // With umask 0177 the socket is created as 0600, so another user never has a chance to connect
  // before the chmod.
  mode_t old = umask(0177);
  int rc = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  umask(old);
  if (rc != 0 || chmod(path.c_str(), 0600) != 0 || listen(fd, 16) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::string single_instance_socket_name(std::string_view app_id) {
  std::string name(app_id);
  // Example: the app id "org.ex-app" gives "org_ex_app_si.sock".
  for (char& c : name)
    if (c == '.' || c == '-') c = '_';
  return name + "_si.sock";
}

namespace {

// A folder that only this user may change: ours, a real folder (not a link),
// and closed to everyone else. A folder of ours with a looser mode is closed.
bool private_folder(const std::filesystem::path& dir) {
  struct stat st{};
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return false;
  // Group and other bits are removed from our own folder. If that chmod fails, the folder is
  // refused.
  if ((st.st_mode & 077) != 0 && chmod(dir.c_str(), 0700) != 0) return false;
  return true;
}

std::filesystem::path default_cache_home() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    if (passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) home = pw->pw_dir;
  }
  if (home == nullptr || home[0] != '/') return {};
  return std::filesystem::path(home) / ".cache";
}

}  // namespace

std::expected<std::filesystem::path, std::string> single_instance_dir(const char* runtime_dir,
                                                                      const std::filesystem::path& cache_home) {
  struct stat st{};
  // The runtime folder is used as is only when it is absolute, a real folder rather than a link,
  // owned by this user and closed to others.
  if (runtime_dir && runtime_dir[0] == '/' && lstat(runtime_dir, &st) == 0 && S_ISDIR(st.st_mode) &&
      st.st_uid == getuid() && (st.st_mode & 077) == 0) {
    return std::filesystem::path(runtime_dir);
  }
  // No runtime folder: a folder of our own under the cache folder, never a
  // name in a shared folder that another user could take first.
  if (cache_home.empty() || !cache_home.is_absolute())
    return std::unexpected(std::string("no folder for the single-instance socket"));
  const std::filesystem::path app = cache_home / std::string(build::kApplicationId);
  const std::filesystem::path run = app / "run";
  std::error_code ec;
  // Errors here are ignored, because the mkdir and private_folder checks below catch a cache
  // folder that still does not exist.
  std::filesystem::create_directories(cache_home, ec);
  for (const auto& dir : {app, run}) {
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
      return std::unexpected("cannot create " + dir.string());
    if (!private_folder(dir)) return std::unexpected(dir.string() + " is not a private folder of ours");
  }
  return run;
}

std::expected<std::filesystem::path, std::string> single_instance_dir(const char* runtime_dir) {
  return single_instance_dir(runtime_dir, default_cache_home());
}

// Example: cwd "/tmp" with args {"a", "b"} gives the magic, NUL, "/tmp", NUL, "a", NUL, "b", NUL.
// Every part, the last included, ends with NUL.
std::string encode_handover(const Handover& h) {
  std::string out(kMagic);
  out.push_back('\0');
  out += h.cwd;
  out.push_back('\0');
  for (const auto& a : h.args) {
    out += a;
    out.push_back('\0');
  }
  return out;
}

std::optional<Handover> decode_handover(std::string_view bytes) {
  std::vector<std::string_view> parts;
  while (!bytes.empty()) {
    auto nul = bytes.find('\0');
    // Trailing bytes without a final NUL make the message invalid. Empty input yields no parts and
    // fails the size check below.
    if (nul == std::string_view::npos) return std::nullopt;  // every part ends with NUL
    parts.push_back(bytes.substr(0, nul));
    bytes.remove_prefix(nul + 1);
  }
  if (parts.size() < 2 || parts[0] != kMagic) return std::nullopt;
  Handover h{std::string(parts[1]), {}};
  for (std::size_t i = 2; i < parts.size(); ++i) h.args.emplace_back(parts[i]);
  return h;
}

InstancePaths instance_paths(const std::filesystem::path& dir, std::string_view app_id) {
  auto socket = dir / single_instance_socket_name(app_id);
  auto lock = socket;
  // Example: "x_si.sock" becomes "x_si.lock" in the same folder.
  lock.replace_extension(".lock");
  return {socket, lock};
}

InstanceClaim claim_instance(const InstancePaths& paths, const std::string& message,
                             std::chrono::milliseconds limit) {
  // The lock file serves only as a flock target. O_NOFOLLOW and the checks below refuse a link, a
  // non-regular file, or a file owned by someone else.
  int lock_fd = open(paths.lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  struct stat st{};
  if (lock_fd < 0 || fstat(lock_fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid()) {
    if (lock_fd >= 0) close(lock_fd);
    return {InstanceRole::Alone, -1, -1, "the lock file cannot be used"};
  }
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    switch (socket_path_state(paths.socket)) {
      case PathState::Foreign:
        close(lock_fd);
        return {InstanceRole::Alone, -1, -1, "the socket path holds something that is not ours"};
      case PathState::OurSocket: {
        // A Refused result means nothing is listening yet or the socket is stale, so the loop goes
        // on to the lock.
        auto r = try_hand_over(paths.socket, message);
        if (r == Connect::Delivered) {
          close(lock_fd);
          return {InstanceRole::Secondary, -1, -1, {}};
        }
        if (r == Connect::Foreign) {
          close(lock_fd);
          return {InstanceRole::Alone, -1, -1, "the socket is held by another user"};
        }
        break;
      }
      case PathState::Missing:
        break;
    }
    // Whoever gets the lock becomes primary, and the returned lock_fd keeps the lock held. Only
    // the holder may unlink a stale socket.
    if (flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
      // Nobody runs: a socket file left behind is stale.
      if (socket_path_state(paths.socket) == PathState::OurSocket) unlink(paths.socket.c_str());
      int fd = listen_on(paths.socket);
      if (fd < 0) {
        close(lock_fd);
        return {InstanceRole::Alone, -1, -1, "cannot listen on the socket"};
      }
      return {InstanceRole::Primary, fd, lock_fd, {}};
    }
    // Another launch holds the lock and is about to listen.
    if (std::chrono::steady_clock::now() >= deadline) {
      close(lock_fd);
      return {InstanceRole::Alone, -1, -1, "the running instance does not answer"};
    }
    // Retries every 20 ms until the holder starts listening and the socket shows up as OurSocket,
    // or until `limit` runs out.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::optional<Handover> read_handover(int fd, std::chrono::milliseconds limit) {
  if (!peer_is_us(fd)) return std::nullopt;
  // One deadline for the whole message: a peer that trickles bytes gains nothing.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string data;
  char buf[4096];
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    // The remaining time shrinks on every pass, and a poll timeout ends the read with no result.
    if (left <= 0 || !wait_fd(fd, POLLIN, static_cast<int>(left))) return std::nullopt;
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::nullopt;
    }
    // End of file means the sender shut down its write side, so the message is complete.
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
    // Stops reading as soon as the total exceeds kMaxHandoverBytes.
    if (data.size() > kMaxHandoverBytes) return std::nullopt;
  }
  auto h = decode_handover(data);
  // The acknowledgement is sent only for a valid message. The sender waits for it, but the
  // sender's result does not depend on it.
  if (h) (void)!send(fd, "1", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  return h;
}

namespace {

class SingleInstancePlugin final : public Plugin {
 public:
  SingleInstancePlugin(ActivationCallback cb, std::vector<std::string> args)
      : on_activate_(std::move(cb)), args_(std::move(args)) {}
  std::string_view name() const override { return "single-instance"; }

  void initialize(App& app) override {
    auto dir = single_instance_dir(std::getenv("XDG_RUNTIME_DIR"));
    if (!dir) return;  // run without single instance
    paths_ = instance_paths(*dir, build::kApplicationId);
    std::string cwd;
    if (char* c = getcwd(nullptr, 0)) {
      cwd = c;
      std::free(c);
    }
    auto claim = claim_instance(*paths_, encode_handover({cwd, args_}));
    if (claim.role == InstanceRole::Secondary) {
      // _exit skips the stdio flush that exit would do, so buffered output is flushed by hand
      // first. This launch ends here once it has connected to its own running instance.
      std::fflush(stdout);
      std::fflush(stderr);
      _exit(0);
    }
    // The Alone role, which also covers the case of no private folder, runs normally with no
    // socket and no listener.
    if (claim.role != InstanceRole::Primary) return;
    lock_fd_ = claim.lock_fd;
    struct stat st{};
    // The remembered inode lets shutdown() tell our socket apart from one that a later primary
    // created at the same path.
    if (lstat(paths_->socket.c_str(), &st) == 0) socket_inode_ = st.st_ino;
    acceptor_ = std::make_shared<asio::local::stream_protocol::acceptor>(runtime::executor());
    std::error_code ec;
    acceptor_->assign(asio::local::stream_protocol(), claim.listen_fd, ec);
    if (ec) {
      close(claim.listen_fd);
      acceptor_.reset();
      return;
    }
    accept_next(app);
  }

  void shutdown(App&) override {
    if (acceptor_) {
      std::error_code ec;
      acceptor_->close(ec);
    }
    // Remove the socket file only if it is still the one we made.
    struct stat st{};
    if (paths_ && socket_inode_ && lstat(paths_->socket.c_str(), &st) == 0 && st.st_ino == socket_inode_)
      unlink(paths_->socket.c_str());
  }

 private:
  void accept_next(App& app) {
    auto acceptor = acceptor_;
    // The lambda holds its own shared pointer, so the acceptor outlives a reset of acceptor_ while
    // an accept is pending. An aborted or closed acceptor ends the chain.
    acceptor->async_accept([this, acceptor, &app](std::error_code ec, asio::local::stream_protocol::socket peer) {
      if (ec == asio::error::operation_aborted || !acceptor->is_open()) return;
      if (!ec) {
        // Read on a task of its own, so a slow client never holds up the next launch.
        auto conn = std::make_shared<asio::local::stream_protocol::socket>(std::move(peer));
        runtime::spawn([this, conn, &app] {
          if (auto h = read_handover(conn->native_handle())) {
            if (on_activate_) on_activate_(app, h->args, h->cwd);
          }
        });
      }
      // Accepting is re-armed after every completion, including errors other than an abort.
      accept_next(app);
    });
  }

  ActivationCallback on_activate_;
  std::vector<std::string> args_;
  std::optional<InstancePaths> paths_;
  // Holds the lock file's descriptor so the flock stays held while this instance runs.
  int lock_fd_ = -1;
  ino_t socket_inode_ = 0;
  std::shared_ptr<asio::local::stream_protocol::acceptor> acceptor_;
};

}  // namespace

std::unique_ptr<Plugin> make_single_instance_plugin(ActivationCallback on_activate, std::vector<std::string> args) {
  return std::make_unique<SingleInstancePlugin>(std::move(on_activate), std::move(args));
}

}  // namespace corvane::shell::plugins
