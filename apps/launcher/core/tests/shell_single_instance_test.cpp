// The single-instance socket without a display: names, the hand-over message,
// the folder checks and the claim between launches, in a private folder.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>

#include "shell/plugins/single_instance.h"

namespace corvane::shell::plugins {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/corvane-si-test.XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Accepts one connection on `listen_fd` and reads its hand-over.
std::optional<Handover> accept_one(int listen_fd) {
  int c = accept(listen_fd, nullptr, nullptr);
  if (c < 0) return std::nullopt;
  auto h = read_handover(c);
  close(c);
  return h;
}

TEST(SingleInstance, SocketNameFromTheApplicationId) {
  EXPECT_EQ(single_instance_socket_name("com.corvane.ai.launcher"), "com_corvane_ai_launcher_si.sock");
  EXPECT_EQ(single_instance_socket_name("a-b.c-d"), "a_b_c_d_si.sock");
  auto p = instance_paths("/run/user/1", "com.corvane.ai.launcher");
  EXPECT_EQ(p.socket, "/run/user/1/com_corvane_ai_launcher_si.sock");
  EXPECT_EQ(p.lock, "/run/user/1/com_corvane_ai_launcher_si.lock");
}

TEST(SingleInstance, HandoverRoundTripsAnyArgumentBytes) {
  const Handover cases[] = {
      {"/home/u", {}},
      {"", {"corvane://auth/callback?token=abc"}},
      {"/w d", {"--automation", "", "\xff\xfe not utf-8", "a=b c"}},
  };
  for (const auto& h : cases) EXPECT_EQ(decode_handover(encode_handover(h)), h);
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
  EXPECT_EQ(single_instance_dir(good.c_str()), good);

  auto open_dir = t.path() / "open";
  fs::create_directory(open_dir);
  chmod(open_dir.c_str(), 0755);
  auto link = t.path() / "link";
  fs::create_directory_symlink(good, link);
  // Not usable: the socket goes to /tmp (sticky, owned by root here) instead.
  for (const auto& p : {open_dir.string(), link.string(), std::string("relative/run"), std::string()}) {
    auto d = single_instance_dir(p.empty() ? nullptr : p.c_str());
    ASSERT_TRUE(d) << p;
    EXPECT_EQ(*d, "/tmp") << p;
  }
}

TEST(SingleInstance, SecondLaunchHandsOverToTheFirst) {
  TempDir t;
  auto paths = instance_paths(t.path(), "com.example.app");
  auto first = claim_instance(paths, encode_handover({"/first", {}}));
  ASSERT_EQ(first.role, InstanceRole::Primary);
  struct stat st{};
  ASSERT_EQ(lstat(paths.socket.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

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
    _exit(c.role == InstanceRole::Primary ? 0 : 1);  // dies holding the socket file
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(fs::exists(paths.socket));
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
  for (int i = 0; i < kLaunches; ++i) {
    char role = 0;
    ASSERT_EQ(read(pipes[i][0], &role, 1), 1);
    primaries += role == 'P';
    secondaries += role == 'S';
  }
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
  auto c = claim_instance(paths, "");
  EXPECT_EQ(c.role, InstanceRole::Alone);
  EXPECT_TRUE(fs::is_regular_file(paths.socket));
}

TEST(SingleInstance, OversizedOrMalformedHandoversAreDropped) {
  TempDir t;
  auto paths = instance_paths(t.path(), "com.example.app");
  auto first = claim_instance(paths, "");
  ASSERT_EQ(first.role, InstanceRole::Primary);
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
  const std::string inputs[] = {
      encode_handover({"/", {std::string(kMaxHandoverBytes, 'a')}}),
      "garbage",
  };
  for (const auto& in : inputs) {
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
  chmod(t.path().c_str(), 0755);
  auto paths = instance_paths(t.path(), "com.example.app");
  auto first = claim_instance(paths, "");
  ASSERT_EQ(first.role, InstanceRole::Primary);
  chmod(paths.socket.c_str(), 0666);  // as if the mode were lost: the peer check still holds
  auto got = std::async(std::launch::async, [&] { return accept_one(first.listen_fd); });
  pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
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
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(3);
    auto m = encode_handover({"/", {"from-other-user"}});
    (void)!send(fd, m.data(), m.size(), MSG_NOSIGNAL);
    shutdown(fd, SHUT_WR);
    char ack;
    _exit(recv(fd, &ack, 1, 0) == 1 ? 4 : 0);
  }
  waitpid(direct, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
  EXPECT_FALSE(got.get());
  close(first.listen_fd);
  close(first.lock_fd);
}

}  // namespace
}  // namespace corvane::shell::plugins
