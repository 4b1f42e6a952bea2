// The Bridge log tail: line splitting, the UTF-8 rule, the file choice and limits.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/bridges/bridge_log.h"
#include "src/bridges/bridge_ops.h"
#include "src/app/commands.h"
#include "src/app/rate_limit.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Feeds text to a LineRing in pieces of chunk bytes, with the last piece possibly shorter. This
// lets a test show that the result does not depend on where reads split the input.
Lines split(std::string_view text, std::size_t capacity, std::size_t chunk) {
  LineRing ring(capacity);
  for (std::size_t i = 0; i < text.size(); i += chunk) ring.feed(text.substr(i, chunk));
  return ring.finish();
}

// Only LF ends a line, and a CR is dropped only when it directly precedes that LF, so a lone or
// doubled CR stays. Text after the last LF becomes a final line, and empty input gives no lines.
// Capacity keeps only the newest lines, so "1\n2\n3\n4\n5" with capacity 2 gives {"4","5"}, and
// capacity 0 keeps nothing.
TEST(LineRing, SplitsAtLineFeedsAndKeepsTheLastLines) {
  struct Case {
    std::string text;
    std::size_t capacity;
    Lines lines;
  };
  const std::vector<Case> cases = {
      {"a\r\nb\n", 10, {"a", "b"}},
      {"a\n\nb", 10, {"a", "", "b"}},
      {"x\r", 10, {"x\r"}},
      {"", 10, {}},
      {"\n", 10, {""}},
      {"a\n", 10, {"a"}},
      {"a\r\r\n", 10, {"a\r"}},
      {"a\rb\nc", 10, {"a\rb", "c"}},
      {"\r\n\r\n", 10, {"", ""}},
      {"1\n2\n3\n4\n5\n", 2, {"4", "5"}},
      {"1\n2\n3\n4\n5", 2, {"4", "5"}},
      {"1\n2\n", 0, {}},
      {"only one", 1, {"only one"}},
  };
  for (const Case& c : cases) {
    // The same lines whatever the read boundaries, including a CR and its LF in different reads.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4096}}) {
      SCOPED_TRACE(::testing::PrintToString(c.text) + " chunk " + std::to_string(chunk));
      EXPECT_EQ(split(c.text, c.capacity, chunk), c.lines);
    }
  }
}

// Utf8Check rejects stray continuation bytes, overlong forms, surrogates, code points above
// U+10FFFF and a sequence cut off at the end. complete() gives the verdict only after every byte
// has been fed.
TEST(Utf8Check, AcceptsWellFormedTextOnly) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"plain ascii", true},
      {"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x9A\x80", true},  // é — 🚀
      {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", true},              // U+FFFF, U+10FFFF
      {"\xFF", false},
      {"\x80", false},                 // continuation without a lead
      {"\xC0\xAF", false},             // overlong
      {"\xC1\xBF", false},             // overlong
      {"\xE0\x80\xAF", false},         // overlong
      {"\xF0\x80\x80\xAF", false},     // overlong
      {"\xED\xA0\x80", false},         // surrogate
      {"\xF4\x90\x80\x80", false},     // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"ok \xE2\x80", false},          // cut off at the end
      {"\xC3(", false},
  };
  for (const Case& c : cases) {
    // A one-byte chunk splits every multi-byte sequence across feeds, while size + 1 feeds the
    // whole string at once.
    for (std::size_t chunk : {std::size_t{1}, c.bytes.size() + 1}) {
      SCOPED_TRACE(::testing::PrintToString(c.bytes) + " chunk " + std::to_string(chunk));
      Utf8Check check;
      for (std::size_t i = 0; i < c.bytes.size(); i += chunk) check.feed(std::string_view(c.bytes).substr(i, chunk));
      EXPECT_EQ(check.complete(), c.valid);
    }
  }
}

// Each test gets a private HOME under the temp folder, named by process id, so the logs folder
// resolves below root. TearDown restores or unsets HOME and removes the whole tree.
class BridgeLogTail : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("bridge-log-test-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    // HOME is recorded only when set, so TearDown can tell a restore from an unset.
    if (const char* h = std::getenv("HOME")) saved_home = h;
    ::setenv("HOME", root.c_str(), 1);
    logs = root / ".corvane" / "logs";
  }
  void TearDown() override {
    if (saved_home) {
      ::setenv("HOME", saved_home->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    fs::remove_all(root);
  }
  void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  static std::string numbered(int count) {
    std::string s;
    for (int i = 1; i <= count; ++i) s += "line " + std::to_string(i) + "\n";
    return s;
  }
  Result<Lines> tail(std::uint16_t port, std::optional<std::uint64_t> lines) {
    RateLimitState fresh;  // each call its own window: these cases are not about the rate
    return tail_bridge_log(fresh, port, lines);
  }

  fs::path root, logs;
  std::optional<std::string> saved_home;
};

// The file has 2500 lines. With no count the last 200 are returned, 0 gives none and 1 gives the
// last line. Any count above 2000, up to UINT64_MAX, is clamped to 2000, so the first kept line is
// 2500 - 2000 + 1 = 501. A file shorter than the default returns all of its lines.
TEST_F(BridgeLogTail, LineCountDefaultsAndLimit) {
  write(logs / "bridge-5100.log", numbered(2500));
  struct Case {
    std::optional<std::uint64_t> lines;
    std::size_t count;
    std::string first;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 200, "line 2301"},
      {0, 0, ""},
      {1, 1, "line 2500"},
      {5000, 2000, "line 501"},
      {2000, 2000, "line 501"},
      {UINT64_MAX, 2000, "line 501"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines ? std::to_string(*c.lines) : "absent");
    auto r = tail(5100, c.lines);
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_EQ(r->size(), c.count);
    if (c.count > 0) {
      EXPECT_EQ(r->front(), c.first);
      EXPECT_EQ(r->back(), "line 2500");
    }
  }
  write(logs / "bridge-5101.log", numbered(3));
  EXPECT_EQ(tail(5101, std::nullopt).value(), (Lines{"line 1", "line 2", "line 3"}));
}

// The lookup prefers bridge-<port>.log and falls back to the shared bridge.log. With neither
// present the result is an empty list, not an error.
TEST_F(BridgeLogTail, ChoosesThePortsOwnFileThenTheSharedOne) {
  auto r = tail(5200, std::nullopt);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(r->empty()) << "neither file";
  EXPECT_TRUE(fs::is_directory(logs)) << "forming the paths creates the folder";
  EXPECT_FALSE(fs::exists(logs / "bridge-5200.log")) << "never creates a log";

  write(logs / "bridge.log", "shared 1\nshared 2\n");
  EXPECT_EQ(tail(5200, std::nullopt).value(), (Lines{"shared 1", "shared 2"}));
  write(logs / "bridge-5200.log", "own\n");
  EXPECT_EQ(tail(5200, std::nullopt).value(), (Lines{"own"}));

  // Any port, written in decimal.
  write(logs / "bridge-0.log", "zero\n");
  write(logs / "bridge-65535.log", "max\n");
  // Ports 0 and 65535 name their files by decimal value, and asking for 5 lines returns the single
  // line present.
  EXPECT_EQ(tail(0, 5).value(), (Lines{"zero"}));
  EXPECT_EQ(tail(65535, 5).value(), (Lines{"max"}));
  // A link to a log counts as the log.
  fs::create_symlink(logs / "bridge-0.log", logs / "bridge-7000.log");
  EXPECT_EQ(tail(7000, 5).value(), (Lines{"zero"}));
}

// A bad byte in the first line, or a character cut off at the very end, fails with the fixed UTF-8
// message even though only the last line is asked for. A directory in the log's place fails with
// the system error text.
TEST_F(BridgeLogTail, UnreadableLogsGiveTheReadError) {
  write(logs / "bridge-5300.log", "good line\nbad \xC3\x28 line\n");
  fs::create_directories(logs / "bridge-5301.log");
  write(logs / "bridge-5302.log", "ends mid-character \xE2\x82");
  ASSERT_EQ(::mkfifo((logs / "bridge-5303.log").c_str(), 0600), 0);
  struct Case {
    std::uint16_t port;
    std::string error;
  };
  const std::vector<Case> cases = {
      {5300, "Cannot read Bridge log: stream did not contain valid UTF-8"},
      {5301, "Cannot read Bridge log: Is a directory"},
      {5302, "Cannot read Bridge log: stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    // Bad text anywhere fails the call, even outside the lines asked for.
    auto r = tail(c.port, 1);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
  }
  // A FIFO without a writer fails instead of blocking the caller.
  auto fifo = tail(5303, 1);
  // Either an error or an empty list is accepted here; what is checked is that the call returns.
  EXPECT_TRUE(!fifo.has_value() || fifo->empty());
}

TEST_F(BridgeLogTail, ReadsAHugeLogAsAStream) {
  // Larger than any single read; the ring keeps only the lines asked for.
  const fs::path big = logs / "bridge-5400.log";
  fs::create_directories(logs);
  {
    std::ofstream out(big, std::ios::binary);
    const std::string filler(1000, 'x');
    for (int i = 0; i < 20000; ++i) out << i << ' ' << filler << '\n';
    out << "last without newline";
  }
  auto r = tail(5400, 2);
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ(r->front(), "19999 " + std::string(1000, 'x'));
  EXPECT_EQ(r->back(), "last without newline");
}

// LineRing(5, 16) keeps at most 5 lines of at most 16 bytes each. The 30-byte line of ten 3-byte
// characters keeps its last 15 bytes, because a 16-byte cut would start at byte 14, inside a
// character; its CR is dropped with the LF. The 31-byte copy ending in x keeps exactly 16 bytes:
// five characters and the x.
TEST(LineRing, AnOverLongLineKeepsItsEnd) {
  // A cut never splits a character: the kept end starts at a character boundary.
  const std::string euro = "\xE2\x82\xAC";
  std::string line;
  for (int i = 0; i < 10; ++i) line += euro;  // 30 bytes
  for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
    SCOPED_TRACE(chunk);
    LineRing ring(5, 16);
    const std::string text = "short\n" + line + "\r\n" + line + "x";
    for (std::size_t i = 0; i < text.size(); i += chunk) ring.feed(std::string_view(text).substr(i, chunk));
    auto got = ring.finish();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], "short");
    EXPECT_EQ(got[1], euro + euro + euro + euro + euro);  // 15 bytes: the 16th would split a character
    EXPECT_EQ(got[2], euro + euro + euro + euro + euro + "x");
  }
}

// truncate extends the file to 400 MiB with zero bytes without writing them, and the appended text
// lands after them. The kept end of the long line must be exactly kMaxBridgeLogLineBytes long, and
// the 64 * 1024 KiB bound on growth is 64 MiB.
TEST_F(BridgeLogTail, A400MegabyteLineKeepsMemoryBounded) {
  // A sparse file: 400 MB of NUL bytes (valid text) and no line feed until the end.
  const fs::path big = logs / "bridge-5401.log";
  fs::create_directories(logs);
  constexpr off_t kSize = 400LL * 1024 * 1024;
  {
    std::ofstream(big, std::ios::binary) << "first\n";
  }
  ASSERT_EQ(::truncate(big.c_str(), kSize), 0);
  {
    std::ofstream(big, std::ios::binary | std::ios::app) << "the end of the long line";
  }
  struct rusage before {};
  ::getrusage(RUSAGE_SELF, &before);
  auto r = tail(5401, 10);
  struct rusage after {};
  ::getrusage(RUSAGE_SELF, &after);
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ(r->front(), "first");
  ASSERT_EQ(r->back().size(), kMaxBridgeLogLineBytes);
  EXPECT_TRUE(r->back().ends_with(std::string(100, '\0') + "the end of the long line"));
  // Peak resident memory (KiB) grew by far less than the line.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024);
}

TEST(LineRing, KeepsTheNewestLinesThatFitTheReply) {
  // Each line costs its JSON text: quotes, escapes and a separator.
  EXPECT_EQ(json_reply_bytes("abc"), 6u);
  EXPECT_EQ(json_reply_bytes("a\"\\\t"), 10u);
  EXPECT_EQ(json_reply_bytes(std::string("\x01\0", 2)), 15u);
  struct Case {
    std::string text;
    std::size_t max_reply;
    Lines lines;
  };
  // Three 6-byte lines fit 20 exactly, and 19 drops the oldest. In the third case the control line
  // costs 21 and bbb costs 6, which fills the 29 bytes after the brackets, so aaa is dropped.
  const std::vector<Case> cases = {
      {"aaa\nbbb\nccc\n", 2 + 3 * 6, {"aaa", "bbb", "ccc"}},
      {"aaa\nbbb\nccc\n", 2 + 3 * 6 - 1, {"bbb", "ccc"}},
      {"aaa\nbbb\n\x01\x01\x01\n", 2 + 6 + 21, {"bbb", "\x01\x01\x01"}},  // escapes count as sent
      {"aaa\nbbbbbbbbbbbb\n", 4, {"bbbbbbbbbbbb"}},  // the newest line is kept whatever it costs
  };
  for (const auto& c : cases) {
    LineRing ring(10, 100, c.max_reply);
    ring.feed(c.text);
    EXPECT_EQ(ring.finish(), c.lines) << c.max_reply;
  }
}

// Lines alternate between x padding and quote padding, which escaping doubles, so the reply bound
// is met by escaped size. Both an explicit 2000 and the default count are checked. Each kept line
// i must be the full line numbered 2000 - size + i, which proves the kept lines are consecutive
// and end at 1999.
TEST_F(BridgeLogTail, TheReplyHasABoundAndKeepsTheNewestLines) {
  // 2000 lines of 64 KiB: 128 MiB of log. The reply stays within its bound, ends
  // with the newest line and holds only whole, consecutive lines before it.
  const fs::path big = logs / "bridge-5404.log";
  fs::create_directories(logs);
  {
    std::ofstream out(big, std::ios::binary);
    for (int i = 0; i < 2000; ++i) {
      std::string line = std::to_string(i) + " ";
      // Every line is exactly kMaxBridgeLogLineBytes long, so the per-line cut leaves each line
      // whole.
      line.resize(kMaxBridgeLogLineBytes, i % 2 ? 'x' : '"');  // every other line doubles when escaped
      out << line << '\n';
    }
  }
  for (std::optional<std::uint64_t> n : {std::optional<std::uint64_t>(2000), std::optional<std::uint64_t>()}) {
    auto r = tail(5404, n);
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_FALSE(r->empty());
    EXPECT_LE(nlohmann::json(*r).dump().size(), kMaxBridgeLogReplyBytes);
    EXPECT_TRUE(r->back().starts_with("1999 "));
    for (std::size_t i = 0; i < r->size(); ++i) {
      EXPECT_EQ((*r)[i].size(), kMaxBridgeLogLineBytes);
      EXPECT_TRUE((*r)[i].starts_with(std::to_string(2000 - r->size() + i) + " "));
    }
  }
}

// Both are refused with the same message. Since a link to a regular log is accepted elsewhere, the
// check applies to the link's target, here a device that never ends.
TEST_F(BridgeLogTail, OnlyARegularFileIsRead) {
  fs::create_directories(logs);
  fs::create_symlink("/dev/zero", logs / "bridge-5402.log");  // would never end
  ASSERT_EQ(::mkfifo((logs / "bridge-5403.log").c_str(), 0600), 0);
  for (std::uint16_t port : {5402, 5403}) {
    auto r = tail(port, 5);
    ASSERT_FALSE(r.has_value()) << port;
    EXPECT_EQ(r.error(), "Cannot read Bridge log: not a regular file");
  }
}

// With HOME unset the logs folder is resolved relative to the working directory, so the test moves
// into root for the call and moves back before asserting.
TEST_F(BridgeLogTail, WithoutHomeTheFolderIsUnderTheWorkingDirectory) {
  ::unsetenv("HOME");
  const fs::path before = fs::current_path();
  fs::current_path(root);
  write(root / ".corvane" / "logs" / "bridge-5500.log", "here\n");
  auto r = tail(5500, std::nullopt);
  fs::current_path(before);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, (Lines{"here"}));
}

// A frozen clock puts all calls in one window. kRateLimitPerSecond calls pass, returning empty
// lists because no log exists, and the next call is refused with a message naming the command.
TEST_F(BridgeLogTail, TheRateCheckComesFirst) {
  RateLimitState rate;
  RateLimitState::Instant now{};
  rate.now = [&] { return now; };
  for (int i = 0; i < kRateLimitPerSecond; ++i) ASSERT_TRUE(tail_bridge_log(rate, 5600, 1).has_value());
  auto refused = tail_bridge_log(rate, 5600, 1);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "rate-limited: max 10 calls/sec for `tail_bridge_log`");
}

}  // namespace
}  // namespace corvane
