// export_diagnostics: the file's layout against golden files, the reader's
// error texts with positions, and the write failures.
#include "src/app/diagnostics.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include "net_standin.h"
#include "src/app/commands.h"
#include "src/app/rate_limit.h"
#include "write_fault.h"

namespace corvane {
namespace {

using testing::read_file;
using testing::TempDir;

const std::filesystem::path kGolden = std::filesystem::path(CORVANE_SOURCE_DIR) /
                                      "apps/launcher/core/tests/golden/diagnostics";

TEST(Diagnostics, FileLayoutMatchesGoldenFiles) {
  const std::pair<const char*, const char*> cases[] = {
      {"empty-object", "{}"},
      {"sorted-members", R"({"zeta": 1, "alpha": {"b": [], "a": {}, "B": null}, "Zed": true})"},
      {"values", R"( [ 1.0, 1e2, -0, 18446744073709551615, -9223372036854775808, 0.1, "tab\there", "é ✓ \u00e9",
                      "\"quoted\" \\ \/", [[]], false ] )"},
      {"text", R"("just a string")"},
  };
  TempDir dir;
  for (auto [name, payload] : cases) {
    RateLimitState rate;
    const std::string path = (dir / name).string();
    auto r = export_diagnostics(rate, payload, path);
    ASSERT_TRUE(r) << name << ": " << r.error();
    EXPECT_EQ(*r, path);
    EXPECT_EQ(read_file(path), read_file(kGolden / (std::string(name) + ".json"))) << name;
  }
}

TEST(Diagnostics, PayloadThatIsNotOneJsonValueIsRefusedWithItsPosition) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 column 0"},
      {"{} {}", "syntax error while parsing value - unexpected '{'; expected end of input at line 1 column 4"},
      {"{}x", "syntax error while parsing value - invalid literal; expected end of input at line 1 column 3"},
      {"{\n  \"a\": 1,\n}", "syntax error while parsing object key - unexpected '}'; expected string literal at line 3 column 1"},
      {"[1,\n2", "syntax error while parsing array - unexpected end of input; expected ']' at line 2 column 1"},
      {"\"\xff\"", "syntax error while parsing value - invalid string: ill-formed UTF-8 byte at line 1 column 2"},
      {std::string(600, '['), "recursion limit exceeded at line 1 column 513"},
  };
  TempDir dir;
  const auto path = dir / "out.json";
  testing::write_file(path, "keep me");
  for (const auto& [payload, reason] : cases) {
    RateLimitState rate;
    auto r = export_diagnostics(rate, payload, path.string());
    ASSERT_FALSE(r) << payload;
    EXPECT_EQ(r.error(), "invalid diagnostics payload: " + reason);
  }
  EXPECT_EQ(read_file(path), "keep me");
}

TEST(Diagnostics, WriteFailuresAndReplacement) {
  TempDir dir;
  RateLimitState rate;
  const std::string missing = (dir / "no-such-folder" / "d.json").string();
  auto r = export_diagnostics(rate, "{}", missing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "failed to write diagnostics: No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(dir / "no-such-folder"));

  r = export_diagnostics(rate, "{}", dir.path().string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "failed to write diagnostics: Is a directory");

  r = export_diagnostics(rate, "{}", (dir / "a").string() + std::string(1, '\0') + "b");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "failed to write diagnostics: path contains a NUL byte");
  EXPECT_FALSE(std::filesystem::exists(dir / "a"));

  const auto existing = dir / "old.json";
  testing::write_file(existing, std::string(10000, 'x'));
  ASSERT_TRUE(export_diagnostics(rate, "[]", existing.string()));
  EXPECT_EQ(read_file(existing), "{\n  \"appVersion\": \"0.2.0-beta.1\",\n  \"diagnostics\": []\n}");
}

TEST(Diagnostics, OnlyARegularFileIsWrittenAndWithoutBlocking) {
  TempDir dir;
  RateLimitState rate;
  const auto fifo = dir / "pipe.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // nobody reads it: an open for writing would wait for ever
  auto r = export_diagnostics(rate, "{}", fifo.string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "failed to write diagnostics: not a regular file");
  // A link at the name is replaced by the file, never followed: its target stays as it was.
  testing::write_file(dir / "target.json", "old");
  std::filesystem::create_symlink(dir / "target.json", dir / "link.json");
  std::filesystem::create_symlink(fifo, dir / "link-to-pipe.json");
  for (const char* name : {"link.json", "link-to-pipe.json"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(export_diagnostics(rate, "1", (dir / name).string()));
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(dir / name)));
    EXPECT_EQ(read_file(dir / name), "{\n  \"appVersion\": \"0.2.0-beta.1\",\n  \"diagnostics\": 1\n}");
  }
  EXPECT_EQ(read_file(dir / "target.json"), "old");
  EXPECT_EQ(std::filesystem::status(fifo).type(), std::filesystem::file_type::fifo);
  // No temporary file is left beside the targets.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator{}), 4);
}

TEST(Diagnostics, AFullDiskLeavesTheOldFileIntact) {
  // A small tmpfs in a mount namespace of this thread only; needs root.
  TempDir dir;
  if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "no private mount namespace here (not root?): the full-disk case is not run";
  if (::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: the full-disk case is not run";
  const auto target = dir / "diagnostics.json";
  const std::string old = "{\"old\": true}";
  testing::write_file(target, old);
  // Fill what is left, so the new file cannot be written whole.
  {
    std::ofstream filler(dir / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    for (int i = 0; i < 64 && filler; ++i) filler.write(block.data(), block.size());
  }
  RateLimitState rate;
  auto r = export_diagnostics(rate, "\"" + std::string(32 * 1024, 'p') + "\"", target.string());
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  const std::string kept = read_file(target);
  ::umount2(dir.path().c_str(), MNT_DETACH);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "failed to write diagnostics: No space left on device");
  EXPECT_EQ(kept, old);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"diagnostics.json", "filler"}));
}

// Any name the file system allows is written, beside a temporary name short
// enough for any folder; the file never takes the mode of one that stood there.
TEST(Diagnostics, AnyNameTheFolderAllowsWithAModeOfItsOwn) {
  TempDir dir;
  const mode_t mask = ::umask(022);
  ::umask(mask);
  const mode_t own = 0644 & ~mask;
  struct Case {
    std::string name;
    std::optional<mode_t> before;  // the mode of a file already at the name
  };
  const Case cases[] = {
      {std::string(255, 'd'), std::nullopt},
      {std::string(248, 'e'), std::nullopt},
      {std::string(250, 'f') + ".json", 0777},
      {"open.json", 0666},
      {"private.json", 0600},
      {"odd.json", 04755},
  };
  RateLimitState rate;
  std::vector<std::string> names;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.size() > 20 ? std::to_string(c.name.size()) + " bytes" : c.name);
    const auto path = dir / c.name;
    if (c.before) {
      testing::write_file(path, "old");
      ASSERT_EQ(::chmod(path.c_str(), *c.before), 0);
    }
    rate.calls.clear();
    auto r = export_diagnostics(rate, "{}", path.string());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read_file(path), read_file(kGolden / "empty-object.json"));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, own) << std::oct << (st.st_mode & 07777);
    names.push_back(c.name);
  }
  // The file system's own limit stays the limit, in its own words.
  auto r = export_diagnostics(rate, "{}", (dir / std::string(256, 'g')).string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "failed to write diagnostics: File name too long");
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, names) << "no temporary file is left";
}

// A quota used up is a full disk to the user: said so, and the old file stays.
TEST(Diagnostics, AQuotaUsedUpReadsAsAFullDisk) {
  TempDir dir;
  const auto target = dir / "diagnostics.json";
  testing::write_file(target, "old");
  auto r = testing::with_calls_refused(testing::Refused::Writes, EDQUOT, [&] {
    RateLimitState rate;
    auto written = export_diagnostics(rate, "{}", target.string());
    return written ? std::string("written") : written.error();
  });
  ASSERT_TRUE(r.has_value()) << "the child with refused calls did not run";
  EXPECT_EQ(*r, "failed to write diagnostics: No space left on device");
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator{}), 1);
}

TEST(Diagnostics, RateRefusalComesFirst) {
  RateLimitState rate;
  const auto t0 = RateLimitState::Clock::now();
  rate.now = [t0] { return t0; };
  TempDir dir;
  for (int i = 0; i < kRateLimitPerSecond; ++i) ASSERT_TRUE(export_diagnostics(rate, "{}", (dir / "d").string()));
  auto r = export_diagnostics(rate, "not json", (dir / "e").string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "rate-limited: max 10 calls/sec for `export_diagnostics`");
  EXPECT_FALSE(std::filesystem::exists(dir / "e"));
}

}  // namespace
}  // namespace corvane
