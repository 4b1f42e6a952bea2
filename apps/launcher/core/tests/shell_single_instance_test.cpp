// The single-instance socket without a display: names, the hand-over message,
// the folder checks and the claim between launches, in a private folder.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <fstream>
#include <future>

#include "build_config.h"
#include "fakes/fake_app.h"
#include "shell/plugins/single_instance.h"
#include "lib/runtime.h"

namespace corvane::shell::plugins {
namespace {

namespace fs = std::filesystem;

// Gives each test its own new folder under /tmp and deletes it, with everything in it, when the
// scope ends, so socket and lock paths never collide between tests.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/corvane-si-test.XXXXXX";
    // mkdtemp fills in the XXXXXX of tmpl in place and returns a pointer into tmpl; path_ copies
    // it before tmpl goes out of scope.
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// XDG_RUNTIME_DIR for the scope.
class ScopedRuntimeDir {
 public:
  // Keeps the previous value so the destructor can put it back. The chmod to 0700 is needed
  // because single_instance_dir accepts only a private folder: FolderChecks shows a 0700 folder
  // returned as is and a 0755 one refused.
  explicit ScopedRuntimeDir(const fs::path& dir) {
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_ = old;
    chmod(dir.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  }
  // Restores the saved value, or unsets the variable if there was none, so later tests see the
  // environment as it was.
  ~ScopedRuntimeDir() {
    if (old_) setenv("XDG_RUNTIME_DIR", old_->c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
  }

 private:
  std::optional<std::string> old_;
};

// Accepts one connection on `listen_fd` and reads its hand-over.
std::optional<Handover> accept_one(int listen_fd) {
  // Blocks until a client connects. A failed accept gives nullopt, just as a refused or malformed
  // hand-over does, so callers cannot tell the two apart.
  int c = accept(listen_fd, nullptr, nullptr);
  if (c < 0) return std::nullopt;
  auto h = read_handover(c);
  close(c);
  return h;
}

// Dots and dashes become underscores and "_si.sock" is appended, e.g. "a-b.c-d" gives
// "a_b_c_d_si.sock". The lock file uses the same stem with ".lock", inside the same folder.
TEST(SingleInstance, SocketNameFromTheApplicationId) {
  EXPECT_EQ(single_instance_socket_name("com.corvane.ai.launcher"), "com_corvane_ai_launcher_si.sock");
  EXPECT_EQ(single_instance_socket_name("a-b.c-d"), "a_b_c_d_si.sock");
  auto p = instance_paths("/run/user/1", "com.corvane.ai.launcher");
  EXPECT_EQ(p.socket, "/run/user/1/com_corvane_ai_launcher_si.sock");
  EXPECT_EQ(p.lock, "/run/user/1/com_corvane_ai_launcher_si.lock");
}

TEST(SingleInstance, HandoverRoundTripsAnyArgumentBytes) {
  // The cases include an empty argument list, an empty working folder, an empty argument and bytes
  // that are not UTF-8; each must come back byte for byte equal.
  const Handover cases[] = {
      {"/home/u", {}},
      {"", {"corvane://auth/callback?token=abc"}},
      {"/w d", {"--automation", "", "\xff\xfe not utf-8", "a=b c"}},
  };
  for (const auto& h : cases) EXPECT_EQ(decode_handover(encode_handover(h)), h);
  // Explicit lengths keep the embedded NULs, which a plain literal would cut off. For example
  // "other" (5) + NUL + "/cwd" (4) + NUL = 11, and the 18-character tag + NUL + "/cwd" = 23. The
  // cases are: empty, a wrong tag, the right tag with an unterminated folder, and the tag alone.
  const std::string bad[] = {
      "", std::string("other\0/cwd\0", 11), std::string("corvane-handover-1\0/cwd", 23),
      std::string("corvane-handover-1\0", 19)};
  for (const auto& b : bad) EXPECT_FALSE(decode_handover(b)) << b;
}

TEST(SingleInstance, FolderChecks) {
  TempDir t;
  auto good = t.path() / "run";
  fs::create_directory(good);
  chmod(good.c_str(), 0700);
  // Called without a cache folder; a private, real folder is returned unchanged.
  EXPECT_EQ(single_instance_dir(good.c_str()), good);

  auto open_dir = t.path() / "open";
  fs::create_directory(open_dir);
  chmod(open_dir.c_str(), 0755);
  auto link = t.path() / "link";
  // The refused inputs are a 0755 folder, a link (even one to the good folder), a relative path
  // and an unset variable.
  fs::create_directory_symlink(good, link);
  // Not usable: the socket goes to a private folder of ours under the cache
  // folder instead, never to a shared one such as /tmp.
  const fs::path cache = t.path() / "cache";
  // The fallback is cache/<application id>/run; each refused input must land there, as a real
  // folder with mode 0700 owned by this user.
  const fs::path fallback = cache / std::string(build::kApplicationId) / "run";
  for (const auto& p : {open_dir.string(), link.string(), std::string("relative/run"), std::string()}) {
    // An empty string here stands for the unset variable, which is passed as nullptr.
    auto d = single_instance_dir(p.empty() ? nullptr : p.c_str(), cache);
    ASSERT_TRUE(d) << p << ": " << d.error();
    EXPECT_EQ(*d, fallback) << p;
    struct stat st{};
    // lstat rather than stat, so a link at that path would be seen as a link and not as the folder
    // it points to.
    ASSERT_EQ(lstat(d->c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, getuid());
  }
  // A fallback folder that someone made too open is closed again; one that is
  // a link is refused.
  chmod(fallback.c_str(), 0777);
  // A fallback folder that is too open is tightened back to 0700 rather than refused.
  ASSERT_TRUE(single_instance_dir(nullptr, cache));
  struct stat st{};
  ASSERT_EQ(lstat(fallback.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // After the folder is swapped for a link to the open folder, the call fails. With an empty cache
  // path there is no fallback either, so it fails too.
  fs::remove(fallback);
  fs::create_directory_symlink(open_dir, fallback);
  EXPECT_FALSE(single_instance_dir(nullptr, cache));
  EXPECT_FALSE(single_instance_dir(nullptr, ""));
}

TEST(SingleInstance, ASocketPlantedInTmpByAnotherUserIsNeverUsed) {
  // Switching to another uid with setuid needs root, so the test is skipped otherwise.
  if (getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempDir t;
  const fs::path cache = t.path() / "cache";
  // Another user listens first under the name a /tmp fallback would use.
  const auto planted = instance_paths("/tmp", build::kApplicationId);
  if (fs::exists(fs::symlink_status(planted.socket)))
    GTEST_SKIP() << planted.socket << " exists already; not touching it";
  // The child writes one byte to this pipe once it is listening, so the parent's checks run only
  // after bind and listen.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t other = fork();
  if (other == 0) {
    // The child drops to uid and gid 65534 before binding, so the socket file belongs to another
    // user. Exit codes 2 and 3 mark setup failures.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, planted.socket.c_str());
    // umask 0 makes the planted socket connectable by every user, so only the folder choice can
    // keep this process away from it.
    umask(0);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) _exit(3);
    (void)!write(ready[1], "1", 1);
    // Whatever arrives here would be a leak: report it through the exit status.
    int c = accept(fd, nullptr, nullptr);
    // Reached only if a connection arrives: exit 4 reports that. Otherwise the child dies by
    // SIGTERM while still blocked in accept.
    unlink(planted.socket.c_str());
    _exit(c >= 0 ? 4 : 0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  struct stat st{};
  ASSERT_EQ(lstat(planted.socket.c_str(), &st), 0);
  // Confirms that the planted socket really is owned by the other uid before the folder is chosen.
  EXPECT_EQ(st.st_uid, 65534u);

  // With no runtime folder given, the result must be cache/<id>/run: its grandparent is the cache,
  // never /tmp.
  auto dir = single_instance_dir(nullptr, cache);
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_NE(*dir, "/tmp");
  EXPECT_EQ(dir->parent_path().parent_path(), cache);
  auto paths = instance_paths(*dir, build::kApplicationId);
  // Claiming in the private folder must make this launch Primary, because it never connects to the
  // planted listener.
  auto first = claim_instance(paths, encode_handover({"/", {"corvane://auth/callback?token=secret"}}));
  EXPECT_EQ(first.role, InstanceRole::Primary);  // single instance still works, privately
  close(first.listen_fd);
  close(first.lock_fd);

  // SIGTERM ends the child's blocked accept. A death by signal, or exit 0, means nothing
  // connected; exit 4 means a connection reached the planted socket.
  kill(other, SIGTERM);
  int status = 0;
  waitpid(other, &status, 0);
  unlink(planted.socket.c_str());
  EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << "something reached the planted socket";
}

// read_handover has a single deadline for the whole message, not one that restarts with each byte
// received.
TEST(SingleInstance, AHandoverHasOneDeadlineHoweverItTrickles) {
  TempDir t;
  auto paths = instance_paths(t.path(), "com.example.app");
  auto first = claim_instance(paths, "");
  ASSERT_EQ(first.role, InstanceRole::Primary);
  // A whole, valid hand-over, sent a byte every 50 ms (about ten seconds).
  const std::string message = encode_handover({"/slow", {std::string(180, 's')}});
  std::atomic<bool> stop{false};
  std::thread trickler([&] {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, paths.socket.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      for (char byte : message) {
        // The stop flag lets the thread quit soon after the reader gives up, so join does not wait
        // out the whole ten seconds.
        if (stop) break;
        (void)!send(fd, &byte, 1, MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      shutdown(fd, SHUT_WR);
    }
    close(fd);
  });
  // One deadline for the whole message: the reader gives up on it however
  // steadily the bytes come.
  int c = accept(first.listen_fd, nullptr, nullptr);
  ASSERT_GE(c, 0);
  // Must return nothing once 500 ms have passed, even though every byte that arrived was valid.
  EXPECT_FALSE(read_handover(c, std::chrono::milliseconds(500)));
  close(c);
  stop = true;
  trickler.join();
  close(first.listen_fd);
  close(first.lock_fd);
}

TEST(SingleInstance, ATricklingClientDoesNotHoldUpTheNextLaunch) {
  TempDir t;
  // The plugin finds its folder through XDG_RUNTIME_DIR, so its socket lands at
  // instance_paths(t.path(), id), which is checked just below.
  ScopedRuntimeDir runtime(t.path());
  std::vector<std::vector<std::string>> seen;
  std::mutex mu;
  // The callback may run on a thread other than the test's, so every access to seen goes through
  // mu.
  auto plugin = make_single_instance_plugin(
      [&](App&, const std::vector<std::string>& args, const std::string&) {
        std::lock_guard lock(mu);
        seen.push_back(args);
      },
      {});
  testing::FakeApp app;
  plugin->initialize(app);  // the first launch: this process listens
  const auto paths = instance_paths(t.path(), build::kApplicationId);
  ASSERT_TRUE(fs::exists(paths.socket));

  // A client that connects and then sends its hand-over a byte at a time.
  const std::string slow = encode_handover({"/slow", {"slow"}});
  std::atomic<bool> stop{false};
  std::thread trickler([&] {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, paths.socket.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      // Sends slow.size() × 20 single bytes, alternating between the message's first two bytes, at
      // 50 ms each. The connection stays open and busy well past the second launch but never
      // carries a valid message.
      for (std::size_t i = 0; i < slow.size() * 20 && !stop; ++i) {
        (void)!send(fd, &slow[i % 2], 1, MSG_NOSIGNAL);  // never a whole message
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    close(fd);
  });
  // Gives the listener time to accept the trickling connection, so the second launch arrives while
  // that connection is still open.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let it be accepted first
  // The next launch hands over at once and is heard.
  auto second = claim_instance(paths, encode_handover({"/second", {"corvane://auth/callback?token=t"}}));
  EXPECT_EQ(second.role, InstanceRole::Secondary);
  // Polls up to 1000 × 10 ms, about ten seconds, for the callback to record anything.
  const bool heard = [&] {
    for (int i = 0; i < 1000; ++i) {
      {
        std::lock_guard lock(mu);
        if (!seen.empty()) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }();
  EXPECT_TRUE(heard) << "the second launch waited behind the trickling client";
  stop = true;
  trickler.join();
  // Shuts the plugin down, then waits up to 30 s for its background work to finish before seen is
  // read for the last time.
  plugin->shutdown(app);
  EXPECT_TRUE(runtime::wait_idle(std::chrono::seconds(30)));
  std::lock_guard lock(mu);
  ASSERT_FALSE(seen.empty());
  // The first recorded call carries the second launch's arguments, so the trickling client
  // produced no call before it.
  EXPECT_EQ(seen[0], std::vector<std::string>{"corvane://auth/callback?token=t"});
}

TEST(SingleInstance, SecondLaunchHandsOverToTheFirst) {
  TempDir t;
  auto paths = instance_paths(t.path(), "com.example.app");
  auto first = claim_instance(paths, encode_handover({"/first", {}}));
  ASSERT_EQ(first.role, InstanceRole::Primary);
  struct stat st{};
  ASSERT_EQ(lstat(paths.socket.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // The socket file is created owner-only, mode 0600.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Accepting runs on its own thread so that the second launch's connection is taken while
  // claim_instance runs on this one.
  auto got = std::async(std::launch::async, [&] { return accept_one(first.listen_fd); });
  auto second = claim_instance(paths, encode_handover({"/second", {"corvane://auth/callback?token=t"}}));
  EXPECT_EQ(second.role, InstanceRole::Secondary);
  EXPECT_EQ(got.get(), (Handover{"/second", {"corvane://auth/callback?token=t"}}));
  close(first.listen_fd);
  close(first.lock_fd);
}

TEST(SingleInstance, StaleSocketOfADeadInstanceIsReplaced) {
  TempDir t;
  auto paths = instance_paths(t.path(), "com.example.app");
  pid_t child = fork();
  if (child == 0) {
    auto c = claim_instance(paths, "");
    // _exit skips destructors and atexit handlers, leaving a socket file on disk with no listener
    // behind it.
    _exit(c.role == InstanceRole::Primary ? 0 : 1);  // dies holding the socket file
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(fs::exists(paths.socket));
  // With a 2 s limit, the claim must find the file dead and take it over as Primary rather than
  // end as Secondary or Alone.
  auto next = claim_instance(paths, encode_handover({"/", {}}), std::chrono::seconds(2));
  EXPECT_EQ(next.role, InstanceRole::Primary);
  close(next.listen_fd);
  close(next.lock_fd);
}

TEST(SingleInstance, SimultaneousFirstLaunchesMakeOnePrimary) {
  TempDir t;
  auto paths = instance_paths(t.path(), "com.example.app");
  constexpr int kLaunches = 6;
  int pipes[kLaunches][2];
  for (int i = 0; i < kLaunches; ++i) {
    ASSERT_EQ(pipe(pipes[i]), 0);
    // Each child claims with a 20 s limit and reports its role through its own pipe: P, S or A.
    if (fork() == 0) {
      auto c = claim_instance(paths, encode_handover({"/", {std::to_string(i)}}), std::chrono::seconds(20));
      char role = c.role == InstanceRole::Primary ? 'P' : c.role == InstanceRole::Secondary ? 'S' : 'A';
      (void)!write(pipes[i][1], &role, 1);
      if (c.role == InstanceRole::Primary) {
        // Take the others' hand-overs, then leave.
        int taken = 0;
        while (taken < kLaunches - 1 && accept_one(c.listen_fd)) ++taken;
        _exit(taken == kLaunches - 1 ? 0 : 3);
      }
      _exit(0);
    }
  }
  int primaries = 0, secondaries = 0;
  // Each read blocks until that child has finished its claim, so all six roles are known before
  // counting.
  for (int i = 0; i < kLaunches; ++i) {
    char role = 0;
    ASSERT_EQ(read(pipes[i][0], &role, 1), 1);
    primaries += role == 'P';
    secondaries += role == 'S';
  }
  // wait reaps children until none are left; ok counts those that exited 0, and all six must have.
  int status, ok = 0;
  while (wait(&status) > 0) ok += WIFEXITED(status) && WEXITSTATUS(status) == 0;
  EXPECT_EQ(primaries, 1);
  EXPECT_EQ(secondaries, kLaunches - 1);
  EXPECT_EQ(ok, kLaunches);
}

TEST(SingleInstance, SomethingElseAtTheSocketPathIsLeftAlone) {
  TempDir t;
  auto paths = instance_paths(t.path(), "com.example.app");
  std::ofstream(paths.socket) << "not a socket";
  // A regular file at the socket path is neither deleted nor connected to: the claim ends Alone
  // and the file stays.
  auto c = claim_instance(paths, "");
  EXPECT_EQ(c.role, InstanceRole::Alone);
  EXPECT_TRUE(fs::is_regular_file(paths.socket));
}

TEST(SingleInstance, OversizedOrMalformedHandoversAreDropped) {
  TempDir t;
  auto paths = instance_paths(t.path(), "com.example.app");
  auto first = claim_instance(paths, "");
  ASSERT_EQ(first.role, InstanceRole::Primary);
  // The descriptor stays open until the listener has decided, so the reader sees only the sent
  // bytes followed by the end-of-file from SHUT_WR.
  auto send_raw = [&](const std::string& bytes) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, paths.socket.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      (void)!send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      shutdown(fd, SHUT_WR);
    }
    return fd;
  };
  // The first input is an argument of kMaxHandoverBytes plus framing, which is over the limit. The
  // second has no valid tag. Both must be dropped.
  const std::string inputs[] = {
      encode_handover({"/", {std::string(kMaxHandoverBytes, 'a')}}),
      "garbage",
  };
  for (const auto& in : inputs) {
    // Each input gets its own accept, so each verdict is for that input alone.
    auto got = std::async(std::launch::async, [&] { return accept_one(first.listen_fd); });
    int fd = send_raw(in);
    EXPECT_FALSE(got.get());
    close(fd);
  }
  close(first.listen_fd);
  close(first.lock_fd);
}

TEST(SingleInstance, HandoversFromAnotherUserAreRefused) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempDir t;
  // Opens the folder to other users so the other uid can reach the socket path at all.
  chmod(t.path().c_str(), 0755);
  auto paths = instance_paths(t.path(), "com.example.app");
  auto first = claim_instance(paths, "");
  ASSERT_EQ(first.role, InstanceRole::Primary);
  // With mode 0666 the file permissions no longer stop the other uid; refusing it is left to
  // checks on the folder owner and on the connecting peer.
  chmod(paths.socket.c_str(), 0666);  // as if the mode were lost: the peer check still holds
  auto got = std::async(std::launch::async, [&] { return accept_one(first.listen_fd); });
  pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    // The other user's claim, with a 200 ms limit, must not end as Secondary; the child exits 1 if
    // it does.
    auto c = claim_instance(paths, encode_handover({"/", {"x"}}), std::chrono::milliseconds(200));
    // The other user's launch learns nothing and sends nothing to a socket it does not own.
    _exit(c.role == InstanceRole::Secondary ? 1 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Connect as that user directly, past the path check: the listener refuses it.
  pid_t direct = fork();
  if (direct == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, paths.socket.c_str());
    // Connects straight to the socket, skipping claim_instance's own checks. It then sends a valid
    // hand-over and waits for one byte back; receiving one (exit 4) would mean the listener took
    // the message.
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(3);
    auto m = encode_handover({"/", {"from-other-user"}});
    (void)!send(fd, m.data(), m.size(), MSG_NOSIGNAL);
    shutdown(fd, SHUT_WR);
    char ack;
    _exit(recv(fd, &ack, 1, 0) == 1 ? 4 : 0);
  }
  waitpid(direct, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
  // The listener accepted this connection but read_handover gave nothing for it.
  EXPECT_FALSE(got.get());
  close(first.listen_fd);
  close(first.lock_fd);
}

}  // namespace
}  // namespace corvane::shell::plugins
