// sideload_import: the order of its checks, its texts, and the hand-over of the
// verified bundle to a recording opener.
#include "src/installs/sideload.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "lib/sha256.h"
#include "net_standin.h"
#include "src/app/commands.h"
#include "src/app/rate_limit.h"

namespace corvane {
namespace {

using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;

// The recording opener is given its log path and its exit status through the CORVANE_OPENER_LOG
// and CORVANE_OPENER_EXIT variables that the fixture sets.
const std::string kOpener = std::string(CORVANE_SOURCE_DIR) + "/tools/standin/recording-opener.sh";
// The digest the tests pair with empty files.
const std::string kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// The same text is returned for a missing file, a wrong digest, a folder, a FIFO and a NUL in the
// path, so the caller cannot tell these refusals apart.
const char* kIntegrity = "integrity check failed \u2014 bundle rejected, not installed";
constexpr std::size_t kMaxImports = sideload::kMaxConcurrentImports;

class SideloadTest : public ::testing::Test {
 protected:
  // Members are initialised in declaration order before SetUp, so downloads_ exists and the
  // variables are set by the time the bundle of 200000 pattern bytes is written and hashed.
  void SetUp() override {
    testing::write_file(bundle_, content_);
    digest_ = sha256::hex_digest(content_);
  }
  std::string opened() const { return read_file(dir_ / "opener.log"); }
  // The one target the opener got: the checked copy of `name`.
  std::filesystem::path opened_copy(const std::string& name) const {
    std::string log = opened();
    // The log must hold exactly one line: it ends in a newline and that newline is its only one.
    EXPECT_TRUE(log.ends_with('\n') && log.find('\n') == log.size() - 1) << log;
    const std::filesystem::path copy = log.substr(0, log.size() - 1);
    EXPECT_EQ(copy.filename(), name);
    // Each copy keeps the original file name inside a folder of its own under
    // downloads_/.corvane-verified.
    EXPECT_EQ(copy.parent_path().parent_path(), downloads_ / ".corvane-verified");
    return copy;
  }

  TempDir dir_;
  std::filesystem::path downloads_ = dir_ / "downloads";
  // made_ exists only to create downloads_ during member initialisation, before tmpdir_ points
  // TMPDIR at it.
  bool made_ = std::filesystem::create_directory(downloads_);
  ScopedEnv tmpdir_{"TMPDIR", downloads_.string()};
  ScopedEnv opener_{"CORVANE_OPENER", kOpener};
  ScopedEnv log_{"CORVANE_OPENER_LOG", (dir_ / "opener.log").string()};
  // nullopt leaves the variable unset for the opener.
  ScopedEnv exit_{"CORVANE_OPENER_EXIT", std::nullopt};
  std::string content_ = testing::pattern_bytes(200000);
  std::filesystem::path bundle_ = dir_ / "Corvane Bundle.pkg";
  std::string digest_;
  RateLimitState rate_;
};

TEST_F(SideloadTest, AVerifiedBundleIsOpenedFromACopyOfTheCheckedBytes) {
  auto r = sideload_import(rate_, bundle_.string(), digest_);
  ASSERT_TRUE(r) << r.error();
  // The dumps are compared as text, so the keys must come in this order: path, sha256, sizeBytes.
  EXPECT_EQ(r->dump(), nlohmann::json({{"path", bundle_.string()}, {"sha256", digest_}, {"sizeBytes", 200000}}).dump());
  EXPECT_EQ(read_file(opened_copy("Corvane Bundle.pkg")), content_);
  EXPECT_EQ(read_file(bundle_), content_);  // the bundle itself is neither moved nor changed
}

// A bundle swapped between its check and its start is never started: the
// opener itself swaps it, then records the digest of what it was given.
TEST_F(SideloadTest, ABundleSwappedAfterItsCheckIsNeverStarted) {
  // This opener overwrites the original bundle and then logs the digest of the file it was handed.
  // Logging the original digest proves it was given the checked copy and not the swapped original.
  const auto swapper = dir_ / "swapping-opener.sh";
  testing::write_file(swapper, "#!/bin/sh\nprintf 'swapped' > \"$SWAP_PATH\"\n"
                               "sha256sum < \"$1\" | cut -d' ' -f1 >>\"$CORVANE_OPENER_LOG\"\n");
  ::chmod(swapper.c_str(), 0755);
  ScopedEnv o("CORVANE_OPENER", swapper.string()), s("SWAP_PATH", bundle_.string());
  auto r = sideload_import(rate_, bundle_.string(), digest_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_file(bundle_), "swapped");
  EXPECT_EQ(opened(), digest_ + "\n");
}

TEST_F(SideloadTest, EmptyFileMatchesTheDigestOfNothing) {
  const auto empty = dir_ / "empty.pkg";
  testing::write_file(empty, "");
  auto r = sideload_import(rate_, empty.string(), kEmptyDigest);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["sizeBytes"], 0);
}

TEST_F(SideloadTest, RelativePathIsReportedAsPassedAndOpenedAbsolute) {
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  // Before the file exists, the relative name gets the integrity text. Once the file is created,
  // the result reports the name as passed, while the opener receives an absolute path.
  auto r = sideload_import(rate_, "-Corvane.pkg", kEmptyDigest);  // not there yet: integrity text
  EXPECT_EQ(r.error(), kIntegrity);
  testing::write_file(dir_ / "-Corvane.pkg", "");
  r = sideload_import(rate_, "-Corvane.pkg", kEmptyDigest);
  // The working folder is restored before any ASSERT, since a failing ASSERT returns early and
  // would leave it changed for later tests.
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["path"], "-Corvane.pkg");
  EXPECT_TRUE(opened_copy("-Corvane.pkg").is_absolute());
}

TEST_F(SideloadTest, RefusalsInTheirOrderLeaveTheFileAndOpenNothing) {
  const auto folder = dir_ / "folder.pkg";
  std::filesystem::create_directory(folder);
  const auto fifo = dir_ / "fifo.pkg";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string upper = digest_;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string wrong = digest_;
  // Changes only the last character, to '0' or '1', so the digest is still 64 lowercase hex
  // characters yet wrong.
  wrong.back() = wrong.back() == '0' ? '1' : '0';

  // The first case gives the integrity text despite its malformed digest, so the file is examined
  // before the digest's form is checked.
  const std::tuple<const char*, std::string, std::string, std::string> cases[] = {
      {"missing file, malformed digest", (dir_ / "gone.pkg").string(), "XYZ", kIntegrity},
      {"upper-case digest", bundle_.string(), upper, "expected checksum must be 64 lowercase hex characters"},
      {"63 characters", bundle_.string(), digest_.substr(1), "expected checksum must be 64 lowercase hex characters"},
      {"wrong digest", bundle_.string(), wrong, kIntegrity},
      {"a folder", folder.string(), kEmptyDigest, kIntegrity},
      {"a FIFO", fifo.string(), kEmptyDigest, kIntegrity},
      {"a NUL in the path", bundle_.string() + std::string(1, '\0'), digest_, kIntegrity},
  };
  for (const auto& [what, path, digest, text] : cases) {
    auto r = sideload_import(rate_, path, digest);
    ASSERT_FALSE(r) << what;
    EXPECT_EQ(r.error(), text) << what;
    // Clearing recorded calls keeps the rate limit from refusing the later cases.
    rate_.calls.clear();
  }
  EXPECT_EQ(read_file(bundle_), content_);
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_TRUE(opened().empty());
  // Copies made for refused imports are removed, so the verified folder ends empty.
  EXPECT_TRUE(std::filesystem::is_empty(downloads_ / ".corvane-verified")) << "a refused copy is removed";
}

TEST_F(SideloadTest, OpenerFailuresFollowTheLaunchText) {
  {
    ScopedEnv fails("CORVANE_OPENER_EXIT", "3");
    auto r = sideload_import(rate_, bundle_.string(), digest_);
    ASSERT_FALSE(r);
    // The text quotes the opener and the copy's path, then gives the exit status the opener
    // returned.
    EXPECT_EQ(r.error(), "failed to launch verified installer: Launcher \"" + kOpener + "\" \"" +
                             opened_copy("Corvane Bundle.pkg").string() + "\" failed with exit status: 3");
  }
  ScopedEnv missing("CORVANE_OPENER", (dir_ / "no-such-opener").string());
  auto r = sideload_import(rate_, bundle_.string(), digest_);
  ASSERT_FALSE(r);
  // A missing opener gives the system's error text, and the copy is removed as well.
  EXPECT_EQ(r.error(), "failed to launch verified installer: No such file or directory");
  EXPECT_EQ(read_file(bundle_), content_);
  EXPECT_TRUE(std::filesystem::is_empty(downloads_ / ".corvane-verified")) << "copies nothing started from are gone";
}

// Imports that wait on their opener hold their slots; one more is turned away
// at once, untouched, and a slot comes back when an import ends.
TEST_F(SideloadTest, ImportsPastTheirBoundAreRefusedAtOnce) {
  // This opener logs its argument, then polls every 50 ms until the hold file is gone, so each
  // import keeps its slot until then.
  const auto holding = dir_ / "holding-opener.sh";
  const auto hold = dir_ / "hold";
  testing::write_file(hold, "");
  testing::write_file(holding, "#!/bin/sh\nprintf '%s\\n' \"$1\" >>\"$CORVANE_OPENER_LOG\"\n"
                               "while [ -e \"$HOLD\" ]; do sleep 0.05; done\n");
  ::chmod(holding.c_str(), 0755);
  ScopedEnv o("CORVANE_OPENER", holding.string()), h("HOLD", hold.string());
  const auto opens = [&] {
    const std::string log = opened();
    return std::count(log.begin(), log.end(), '\n');
  };

  std::vector<std::thread> running;
  // Each result is optional so that a thread that never stored an answer is reported as "no
  // answer".
  std::vector<std::optional<Result<nlohmann::ordered_json>>> results(kMaxImports);
  for (std::size_t i = 0; i < kMaxImports; ++i)
    running.emplace_back([&, i] {
      // Each thread has its own rate state, so only the concurrency bound can turn an import away.
      RateLimitState own;
      results[i] = sideload_import(own, bundle_.string(), digest_);
    });
  // Waits up to 60 s until the log has kMaxImports lines, which means every import is waiting
  // inside the opener.
  const bool all_holding = testing::wait_until([&] { return opens() == static_cast<long>(kMaxImports); },
                                               std::chrono::seconds(60));
  EXPECT_TRUE(all_holding) << opens() << " of " << kMaxImports << " imports reached the opener";
  if (all_holding) {
    // One more import, made while every slot is held, must fail with the bound text, and the log
    // count must stay the same.
    auto over = sideload_import(rate_, bundle_.string(), digest_);
    EXPECT_FALSE(over);
    if (!over) {
      EXPECT_EQ(over.error(), std::to_string(kMaxImports) +
                                " bundle imports are already running; try again when one has finished");
    }
    EXPECT_EQ(opens(), static_cast<long>(kMaxImports));
  }
  // Removing the hold file releases every opener. Each import must then return success.
  std::filesystem::remove(hold);
  for (auto& t : running) t.join();
  for (const auto& r : results) EXPECT_TRUE(r && *r) << (r && !*r ? r->error() : "no answer");
  rate_.calls.clear();
  // With the slots back and the rate state cleared, a further import succeeds, and the bundle is
  // still unchanged.
  EXPECT_TRUE(sideload_import(rate_, bundle_.string(), digest_));
  EXPECT_EQ(read_file(bundle_), content_);
}

}  // namespace
}  // namespace corvane
