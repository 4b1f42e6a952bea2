// SHA-256: known answers, and file hashing through the read-ahead thread: the
// pieces' order over many turns of the ring, odd sizes, interrupted and failed
// reads, and files that change length while they are read.
#include "lib/sha256.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "net_standin.h"

namespace corvane {
namespace {

using testing::TempDir;

// Bytes with no period, so a piece hashed out of order or twice changes the digest.
std::string random_bytes(std::size_t n, unsigned seed = 7) {
  std::mt19937_64 gen(seed);
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; i += 8) {
    const std::uint64_t v = gen();
    std::memcpy(s.data() + i, &v, std::min<std::size_t>(8, n - i));
  }
  return s;
}

TEST(Sha256, KnownAnswers) {
  struct Case {
    std::string input, hex;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sha256::hex_digest(c.input), c.hex) << c.input.size() << " bytes";
    // The same through uneven pieces, which split the 64-byte blocks anywhere.
    sha256::Hasher h;
    for (std::size_t at = 0, step = 1; at < c.input.size(); at += step, step = step * 3 % 1000 + 1)
      h.update(std::string_view(c.input).substr(at, step));
    EXPECT_EQ(h.finish(), c.hex) << c.input.size() << " bytes in pieces";
  }
}

class Sha256File : public ::testing::Test {
 protected:
  int open_with(const std::string& content) {
    testing::write_file(path_, content);
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    return fd_;
  }
  void TearDown() override {
    if (fd_ >= 0) ::close(fd_);
  }

  TempDir dir_;
  std::filesystem::path path_ = dir_ / "file.bin";
  int fd_ = -1;
};

TEST_F(Sha256File, EverySizeAroundThePiecesAndTheRing) {
  constexpr std::size_t kPiece = 4096;
  const std::size_t ring = kPiece * sha256::kPiecesInFlight;
  struct Case {
    std::size_t size, piece;
  };
  const Case cases[] = {
      {0, kPiece},
      {1, kPiece},
      {kPiece - 1, kPiece},
      {kPiece, kPiece},  // one whole piece: the read-ahead starts and finds the end at once
      {kPiece + 1, kPiece},
      {ring, kPiece},
      {ring * 37 + 1234, kPiece},  // many turns of the ring, the last piece short
      {sha256::kFilePiece * 5 + 3, sha256::kFilePiece},
      {sha256::kFilePiece - 5, 0},  // 0: the default piece
  };
  for (const auto& c : cases) {
    const std::string content = random_bytes(c.size, static_cast<unsigned>(c.size));
    ASSERT_GE(open_with(content), 0);
    auto d = sha256::hash_fd(fd_, c.piece);
    ASSERT_TRUE(d) << c.size;
    EXPECT_EQ(d->size, c.size);
    EXPECT_EQ(d->hex, sha256::hex_digest(content)) << c.size << " bytes in pieces of " << c.piece;
    ::close(fd_);
    fd_ = -1;
  }
}

TEST_F(Sha256File, HashesFromTheDescriptorsPosition) {
  const std::string content = random_bytes(100000);
  ASSERT_GE(open_with(content), 0);
  ASSERT_EQ(::lseek(fd_, 777, SEEK_SET), 777);
  auto d = sha256::hash_fd(fd_, 4096);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->size, content.size() - 777);
  EXPECT_EQ(d->hex, sha256::hex_digest(content.substr(777)));
}

TEST_F(Sha256File, ADescriptorThatCannotBeReadGivesTheSystemsText) {
  const int dir = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  auto d = sha256::hash_fd(dir);
  ::close(dir);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), std::strerror(EISDIR));
}

// A file cut short or lengthened while it is read: the digest is of the bytes
// read, a prefix of the longest content, and nothing fails. Where the change
// lands among the reads differs from run to run; the assertions hold for all.
TEST_F(Sha256File, AFileThatShrinksOrGrowsWhileReadIsHashedAsRead) {
  constexpr std::size_t kPiece = 4096;
  const std::string content = random_bytes(kPiece * 1000);
  const std::string extra = random_bytes(kPiece * 250, 11);
  for (const bool grow : {false, true}) {
    ASSERT_GE(open_with(content), 0);
    const std::size_t cut = kPiece * 300;  // whole pages: no page is zeroed in part
    std::atomic<bool> started{false};
    std::thread change([&] {
      while (!started.load()) std::this_thread::yield();
      if (grow) {
        const int w = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(w, 0);
        ASSERT_EQ(::write(w, extra.data(), extra.size()), static_cast<ssize_t>(extra.size()));
        ::close(w);
      } else {
        ASSERT_EQ(::truncate(path_.c_str(), static_cast<off_t>(cut)), 0);
      }
    });
    started = true;
    auto d = sha256::hash_fd(fd_, kPiece);
    change.join();
    ASSERT_TRUE(d);
    const std::string longest = grow ? content + extra : content;
    EXPECT_GE(d->size, grow ? content.size() : cut);
    ASSERT_LE(d->size, longest.size());
    EXPECT_EQ(d->hex, sha256::hex_digest(std::string_view(longest).substr(0, d->size))) << (grow ? "grown" : "cut");
    ::close(fd_);
    fd_ = -1;
  }
}

// Reads answered from a script: a count of bytes (at most what was asked), or
// -errno. The bytes are the next ones of `source`.
struct ScriptedReads {
  ScriptedReads(std::string_view s, std::vector<long> steps) : source(s), script(std::move(steps)) {}
  std::string_view source;
  std::vector<long> script;
  std::size_t at = 0, step = 0;
  std::vector<std::size_t> asked;

  ssize_t operator()(char* buf, std::size_t size) {
    asked.push_back(size);
    const long next = step < script.size() ? script[step++] : 0;
    if (next < 0) {
      errno = static_cast<int>(-next);
      return -1;
    }
    const std::size_t n = std::min({static_cast<std::size_t>(next), size, source.size() - at});
    std::memcpy(buf, source.data() + at, n);
    at += n;
    return static_cast<ssize_t>(n);
  }
};

TEST(Sha256Reads, InterruptedShortAndFailedReads) {
  constexpr long kPiece = 1000;
  const std::string source = random_bytes(100000);
  struct Case {
    const char* what;
    std::vector<long> script;
    std::size_t hashed;  // bytes hashed when it succeeds
    std::string error;   // empty: succeeds
  };
  const std::vector<long> full(30, kPiece);
  auto join = [](std::vector<long> a, const std::vector<long>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Case cases[] = {
      {"interrupted before anything", {-EINTR, -EINTR, 500, 0}, 500, ""},
      {"short reads only", {300, 1, 999, 0}, 1300, ""},
      {"short reads after full ones", join(full, {10, -EINTR, 20, kPiece, 0}), 30 * kPiece + 30 + kPiece, ""},
      {"interrupted inside the read-ahead", join(full, {-EINTR, kPiece, -EINTR, 0}), 31 * kPiece, ""},
      {"first read fails", {-EIO}, 0, std::strerror(EIO)},
      {"fails after short reads", {400, 400, -EACCES}, 0, std::strerror(EACCES)},
      {"fails inside the read-ahead", join(full, {kPiece, -EIO, kPiece}), 0, std::strerror(EIO)},
  };
  for (const auto& c : cases) {
    ScriptedReads reads(source, c.script);
    auto d = sha256::hash_reads(std::ref(reads), kPiece);
    if (c.error.empty()) {
      ASSERT_TRUE(d) << c.what << ": " << d.error();
      EXPECT_EQ(d->size, c.hashed) << c.what;
      EXPECT_EQ(d->hex, sha256::hex_digest(source.substr(0, c.hashed))) << c.what;
    } else {
      ASSERT_FALSE(d) << c.what;
      EXPECT_EQ(d.error(), c.error) << c.what;
    }
    // Reads stop at the end or the failure, and each asks for a whole piece.
    std::size_t last = 0;
    while (c.script[last] > 0 || c.script[last] == -EINTR) ++last;
    EXPECT_EQ(reads.asked.size(), last + 1) << c.what;
    for (std::size_t size : reads.asked) EXPECT_EQ(size, static_cast<std::size_t>(kPiece)) << c.what;
  }
}

}  // namespace
}  // namespace corvane
