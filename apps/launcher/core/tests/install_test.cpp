// download_artifact, verify_checksum, run_installer and run_uninstaller against
// the loopback downloads site, a real download folder and a recording opener.
#include "src/installs/install.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <thread>

#include "build_config.h"
#include "fakes/fake_app.h"
#include "lib/sha256.h"
#include "net_standin.h"
#include "src/app/commands.h"
#include "src/installs/checked_copy.h"
#include "src/installs/download_cancel.h"
#include "src/installs/net.h"
#include "src/app/rate_limit.h"
#include "write_fault.h"

namespace corvane {
namespace {

using testing::FakeApp;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;

const std::string kRoot(build::kRootDomain);
const std::string kHost = "downloads." + kRoot;
const std::string kBase = "https://" + kHost;
const std::string kOpener = std::string(CORVANE_SOURCE_DIR) + "/tools/standin/recording-opener.sh";
const std::string kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string kMismatch = "checksum-mismatch: this download failed its integrity check and was not installed";

std::vector<std::string> folder_entries(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(DownloadFileName, LastSegmentTrimmed) {
  const std::pair<std::string, std::string> cases[] = {
      {"Corvane-1.2.3.dmg", "Corvane-1.2.3.dmg"},
      {"../../x.dmg", "x.dmg"},
      {"a\\b.pkg", "b.pkg"},
      {"dir/sub\\c.pkg", "c.pkg"},
      {"  spaced.pkg \t", "spaced.pkg"},
      {"\xE3\x80\x80wide.pkg\xC2\xA0", "wide.pkg"},  // ideographic space, no-break space
      {"inner space.pkg", "inner space.pkg"},
      {"dir/", "corvane-download"},
      {"..", "corvane-download"},
      {".", "corvane-download"},
      {"x/ .. ", "corvane-download"},
      {"   ", "corvane-download"},
      {"", "corvane-download"},
      {"...", "..."},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(install::download_file_name(in), out) << in;
}

TEST(DownloadFolder, TmpdirOrOurOwnCacheFolder) {
  const std::string app_id(build::kApplicationId);
  struct Case {
    std::optional<std::string> tmpdir, cache, home;
    std::string folder;
  };
  const Case cases[] = {
      {"/var/tmp/me", "/c", "/h", "/var/tmp/me"},
      {"", "/c", "/h", "/c/" + app_id + "/downloads"},
      {std::nullopt, "/c", "/h", "/c/" + app_id + "/downloads"},
      {std::nullopt, "relative", "/h", "/h/.cache/" + app_id + "/downloads"},
      {std::nullopt, std::nullopt, "/h", "/h/.cache/" + app_id + "/downloads"},
  };
  for (const auto& c : cases) {
    ScopedEnv t("TMPDIR", c.tmpdir), x("XDG_CACHE_HOME", c.cache), h("HOME", c.home);
    EXPECT_EQ(install::download_folder().string(), c.folder);
  }
}

class InstallTest : public testing::StandinSitesTest {
 protected:
  static void SetUpTestSuite() { start_sites({kHost}); }

  ProxyConfig proxy() const { return {"http", "127.0.0.1", sites_->proxy_port()}; }
  Result<std::string> download(const std::string& url, std::uint64_t expected, const std::string& name,
                               std::optional<ProxyConfig> p = {}) {
    rate_.calls.clear();
    return download_artifact(app_, rate_, url, expected, name, p ? p : proxy());
  }
  std::vector<nlohmann::json> progress() {
    std::vector<nlohmann::json> out;
    for (auto& e : app_.events())
      if (e.name == "install-progress") out.push_back(e.payload);
    return out;
  }
  std::string opened() const { return read_file(dir_ / "opener.log"); }

  TempDir dir_;
  std::filesystem::path folder_ = dir_ / "tmp";
  bool made_ = std::filesystem::create_directory(folder_);
  ScopedEnv tmpdir_{"TMPDIR", folder_.string()};
  ScopedEnv opener_{"CORVANE_OPENER", kOpener};
  ScopedEnv log_{"CORVANE_OPENER_LOG", (dir_ / "opener.log").string()};
  ScopedEnv exit_{"CORVANE_OPENER_EXIT", std::nullopt};
  ScopedEnv e1_{"HTTPS_PROXY", std::nullopt}, e2_{"https_proxy", std::nullopt}, e3_{"ALL_PROXY", std::nullopt},
      e4_{"all_proxy", std::nullopt};
  FakeApp app_;
  RateLimitState rate_;
};

TEST_F(InstallTest, DownloadArrivesInTheFolderWithProgress) {
  const std::size_t size = 1 << 20;
  const std::string url = kBase + "/bytes/" + std::to_string(size);
  auto r = download(url, 1000, "../Corvane-1.0.dmg");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (folder_ / "Corvane-1.0.dmg").string());
  EXPECT_EQ(read_file(*r), testing::pattern_bytes(size));
  std::uint64_t last = 0;
  for (const auto& event : app_.events()) {
    if (event.name != "install-progress") continue;
    const auto& e = event.payload;
    // The members in their order as sent; the URL exactly as passed.
    EXPECT_EQ(event.text, nlohmann::ordered_json({{"downloaded", e["downloaded"]}, {"total", size}, {"url", url}}).dump());
    EXPECT_GT(e["downloaded"].get<std::uint64_t>(), last);
    last = e["downloaded"];
  }
  ASSERT_GT(last, 0u);
  EXPECT_EQ(last, size);
}

TEST_F(InstallTest, AFastDownloadSendsItsProgressPaced) {
  // Far more chunks than intervals over loopback: at most one event per
  // interval, plus the first and the last.
  const std::size_t size = 64 << 20;
  const auto began = std::chrono::steady_clock::now();
  auto r = download(kBase + "/bytes/" + std::to_string(size), size, "fast.bin");
  const auto took = std::chrono::steady_clock::now() - began;
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(std::filesystem::file_size(*r), size);
  const auto events = progress();
  ASSERT_FALSE(events.empty());
  EXPECT_LE(events.size(), static_cast<std::size_t>(took / install::kProgressInterval) + 2);
  for (std::size_t i = 1; i < events.size(); ++i)
    EXPECT_GT(events[i]["downloaded"].get<std::uint64_t>(), events[i - 1]["downloaded"].get<std::uint64_t>());
  EXPECT_EQ(events.back()["downloaded"], size);
}

TEST_F(InstallTest, ProgressTotals) {
  struct Case {
    std::string query;
    std::uint64_t expected, total;
  };
  const Case cases[] = {
      {"/bytes/5000?length=none", 0, 0},          // no length, no expectation
      {"/bytes/5000?length=none", 9000, 9000},    // short body without a length still succeeds
      {"/bytes/5000", 9000, 9000},                // a smaller length leaves the expectation
      {"/bytes/5000", 100, 5000},
  };
  for (const auto& c : cases) {
    FakeApp app;
    rate_.calls.clear();
    auto r = download_artifact(app, rate_, kBase + c.query, c.expected, "t.bin", proxy());
    ASSERT_TRUE(r) << c.query << ": " << r.error();
    EXPECT_EQ(std::filesystem::file_size(*r), 5000u);
    for (auto& e : app.events()) EXPECT_EQ(e.payload["total"], c.total) << c.query << " " << c.expected;
  }
}

TEST_F(InstallTest, ExistingFileIsOverwritten) {
  testing::write_file(folder_ / "same.pkg", std::string(100000, 'x'));
  auto r = download(kBase + "/bytes/10", 10, "same.pkg");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_file(folder_ / "same.pkg"), testing::pattern_bytes(10));
}

TEST_F(InstallTest, FailuresLeaveNoFile) {
  const std::string http_target = "http://" + kHost + "/bytes/10";
  struct Case {
    std::string url;
    std::string text;
    std::optional<ProxyConfig> proxy = std::nullopt;
  };
  const std::string host_text = "network: refusing a download URL whose host is not a " + kRoot + " host";
  const Case cases[] = {
      {"http://" + kHost + "/bytes/10", "network: refusing a non-HTTPS download URL"},
      {"HTTPS://" + kHost + "/bytes/10", "network: refusing a non-HTTPS download URL"},
      {" https://" + kHost + "/bytes/10", "network: refusing a non-HTTPS download URL"},
      {"https://" + kRoot + "/bytes/10", host_text},
      {"https://evil" + kRoot + "/bytes/10", host_text},
      {"https://" + kHost + "@127.0.0.1/bytes/10", host_text},
      {"https://", host_text},
      {kBase + "/bytes/10", "network: the saved proxy is not a valid address; correct it under Settings, Enterprise",
       ProxyConfig{"http", "1.2.3.256", 1}},
      {kBase + "/status/404", "network: the download server returned 404 Not Found"},
      {kBase + "/status/500", "network: the download server returned 500 Internal Server Error"},
      {kBase + "/bytes/300000?cut=100000", "network: the download was interrupted: request or response body error"},
      {kBase + "/bytes/1000?length=5000", "network: the download was interrupted: request or response body error"},
      {kBase + "/redirect/302?to=" + http_target,
       "network: could not reach the download server: error following redirect for url (" + http_target + ")"},
      {kBase + "/bytes/10", "network: could not reach the download server: error sending request for url (" + kBase +
                                "/bytes/10)",
       ProxyConfig{"http", "127.0.0.1", 1}},
  };
  for (const auto& c : cases) {
    auto r = download(c.url, 10, "f.pkg", c.proxy);
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error(), c.text) << c.url;
    EXPECT_TRUE(folder_entries(folder_).empty()) << c.url;
  }
}

TEST_F(InstallTest, RefusedUrlsSendNothing) {
  for (const std::string& url : {"http://" + kHost + "/x", "https://" + kRoot + "/x", std::string("https://127.0.0.1/x")})
    EXPECT_FALSE(download(url, 0, "x"));
  EXPECT_TRUE(sites_->proxy_requests().empty());
}

TEST_F(InstallTest, FileThatCannotBeCreated) {
  // A link planted under the target name is not followed.
  const auto victim = dir_ / "victim";
  testing::write_file(victim, "keep");
  std::filesystem::create_symlink(victim, folder_ / "link.pkg");
  auto r = download(kBase + "/bytes/10", 10, "link.pkg");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "permission: could not create a temporary file: Too many levels of symbolic links");
  EXPECT_EQ(read_file(victim), "keep");

  r = download(kBase + "/bytes/10", 10, std::string("a\0b", 3));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "permission: could not create a temporary file: file name contains a NUL byte");

  ScopedEnv gone("TMPDIR", (dir_ / "no-such-folder").string());
  r = download(kBase + "/bytes/10", 10, "x.pkg");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "permission: could not create a temporary file: No such file or directory");
  EXPECT_EQ(folder_entries(folder_), std::vector<std::string>{"link.pkg"});
}

TEST_F(InstallTest, AFifoAtTheTargetNameIsRefusedWithoutBlocking) {
  // With nobody reading it, a blocking open for writing would wait for ever.
  ASSERT_EQ(::mkfifo((folder_ / "fifo.pkg").c_str(), 0600), 0);
  auto r = download(kBase + "/bytes/10", 10, "fifo.pkg");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "permission: could not create a temporary file: not a regular file");
  EXPECT_EQ(folder_entries(folder_), std::vector<std::string>{"fifo.pkg"});
}

TEST_F(InstallTest, AStalledTransferFailsAndLeavesNoFile) {
  // The stalled-server limit, its window shortened from half a minute; its floor as shipped.
  const auto saved = net::transfer_limits();
  ASSERT_EQ(saved.low_speed_bytes, 1024);
  ASSERT_EQ(saved.low_speed_time, std::chrono::seconds(30));
  net::set_transfer_limits({saved.connect, std::chrono::seconds(1), saved.fetch_total});
  // Servers that stop (after one chunk, and after several sent at once: the
  // count where it stopped is reported, not only the first chunk's), one that
  // trickles a byte now and then for ever, and one whose bursts keep a few
  // seconds' average up with nothing in between.
  const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
      {"?stall=5000", 5000},        {"?stall=80000", 80000},           {"?trickle=100", std::nullopt},
      {"?trickle=100&length=none", std::nullopt}, {"?burst=6144&gap=2500", std::nullopt},
  };
  for (const auto& [query, stopped_at] : cases) {
    const std::size_t began = progress().size();
    auto r = download(kBase + "/bytes/100000" + query, 100000, "stalled.pkg");
    ASSERT_FALSE(r) << query;
    EXPECT_EQ(r.error(), "network: the download stalled: less than 1 KiB a second arrived for 1 second") << query;
    EXPECT_TRUE(folder_entries(folder_).empty()) << query;
    ASSERT_GT(progress().size(), began) << query;  // it did begin
    if (stopped_at) {
      EXPECT_EQ(progress().back()["downloaded"], *stopped_at) << query;
    }
  }
  net::set_transfer_limits(saved);
}

TEST_F(InstallTest, ACancelledDownloadStopsAndLeavesNoFile) {
  // Cancelled while the body trickles in (the file exists), with and without a
  // length, and while nothing arrives at all (the stall rule, set far off here,
  // must not be what ends it); a cancel of another URL stops nothing.
  const auto saved = net::transfer_limits();
  net::set_transfer_limits({saved.connect, std::chrono::minutes(10), saved.fetch_total});
  const std::string url = kBase + "/bytes/100000";
  for (const std::string query : {"?trickle=20", "?trickle=20&length=none", "?stall=5000"}) {
    install::DownloadCancel cancel(url + query);
    Result<std::string> r;
    std::thread running([&] {
      rate_.calls.clear();
      r = download_artifact(app_, rate_, url + query, 100000, "cancelled.pkg", proxy(), &cancel);
    });
    const bool began = testing::wait_until([&] { return std::filesystem::exists(folder_ / "cancelled.pkg"); });
    EXPECT_TRUE(cancel_download(kBase + "/bytes/100000?other"));
    EXPECT_FALSE(cancel.requested()) << "another URL's cancel";
    EXPECT_TRUE(cancel_download(url + query));
    running.join();
    ASSERT_TRUE(began) << query;
    ASSERT_FALSE(r) << query;
    EXPECT_EQ(r.error(), "network: the download was cancelled") << query;
    EXPECT_TRUE(folder_entries(folder_).empty()) << query;
  }
  net::set_transfer_limits(saved);
}

TEST_F(InstallTest, ACancelCountsForTheDownloadsListedWhenItCame) {
  const std::string url = kBase + "/bytes/10";
  {
    // Listed (as the dispatcher lists a call when it arrives) but not yet under way.
    install::DownloadCancel early(url);
    ASSERT_TRUE(cancel_download(url));
    auto r = download_artifact(app_, rate_, url, 10, "early.pkg", proxy(), &early);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "network: the download was cancelled");
    EXPECT_TRUE(folder_entries(folder_).empty());
  }
  // Nothing listed: nothing is kept for a later download of the URL.
  ASSERT_TRUE(cancel_download(url));
  install::DownloadCancel later(url);
  rate_.calls.clear();
  auto r = download_artifact(app_, rate_, url, 10, "later.pkg", proxy(), &later);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_file(*r), testing::pattern_bytes(10));
}

TEST_F(InstallTest, OurOwnFolderIsPrivate) {
  ScopedEnv no_tmpdir("TMPDIR", std::nullopt);
  ScopedEnv cache("XDG_CACHE_HOME", (dir_ / "cache").string());
  const auto own = dir_ / "cache" / std::string(build::kApplicationId) / "downloads";
  EXPECT_EQ(install::download_folder(), own);

  auto r = download(kBase + "/bytes/10", 10, "a.pkg");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (own / "a.pkg").string());
  struct stat st{};
  ASSERT_EQ(::stat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  ::chmod(own.c_str(), 0755);  // widened by someone: narrowed again
  ASSERT_TRUE(download(kBase + "/bytes/10", 10, "a.pkg"));
  ASSERT_EQ(::stat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  std::filesystem::remove_all(own);
  std::filesystem::create_symlink(dir_.path(), own);  // a link in its place is refused
  r = download(kBase + "/bytes/10", 10, "b.pkg");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("permission: could not create a temporary file: ")) << r.error();
  EXPECT_FALSE(std::filesystem::exists(dir_ / "b.pkg"));
}

TEST_F(InstallTest, WriteFailureThatIsNotAFullDisk) {
  // A file size limit makes write() fail with EFBIG once SIGXFSZ is ignored.
  struct sigaction ignore{}, old{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = 64 * 1024;
  setrlimit(RLIMIT_FSIZE, &small);
  auto r = download(kBase + "/bytes/1000000", 0, "big.pkg");
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &old, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "network: could not write the download to disk: File too large");
  EXPECT_TRUE(folder_entries(folder_).empty());
}

TEST_F(InstallTest, FullDiskLeavesNoPartialFile) {
  // A small tmpfs in a mount namespace of this thread only; needs root.
  if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "no private mount namespace here (not root?): the disk-full case is not run";
  if (::mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=256k,mode=0700") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: the disk-full case is not run";
  auto r = download(kBase + "/bytes/2000000", 2000000, "full.pkg");
  const auto left = folder_entries(folder_);
  ::umount2(folder_.c_str(), MNT_DETACH);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "disk-full: not enough free disk space to finish the download");
  EXPECT_TRUE(left.empty());
}

TEST_F(InstallTest, VerifyChecksumAndTheRemovalRule) {
  const std::string content = testing::pattern_bytes(20000);
  const std::string good = sha256::hex_digest(content);
  std::string upper = good;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string wrong = good;
  wrong[10] = wrong[10] == 'a' ? 'b' : 'a';
  const auto outside = dir_ / "outside.pkg";
  const auto target = dir_ / "target";

  struct Case {
    const char* what;
    std::string name;  // in the download folder unless absolute
    std::string digest;
    bool ok, kept;
  };
  const Case cases[] = {
      {"right digest", "a.pkg", good, true, true},
      {"upper case", "a.pkg", upper, false, false},
      {"63 characters", "a.pkg", good.substr(1), false, false},
      {"65 characters", "a.pkg", good + "0", false, false},
      {"wrong digest", "a.pkg", wrong, false, false},
      {"outside the folder", outside.string(), wrong, false, true},
      {"folder named by a double slash", folder_.string() + "//a.pkg", wrong, false, false},
  };
  for (const auto& c : cases) {
    const std::filesystem::path path = c.name.starts_with('/') ? std::filesystem::path(c.name) : folder_ / c.name;
    testing::write_file(path, content);
    rate_.calls.clear();
    auto r = verify_checksum(rate_, path.string(), c.digest);
    EXPECT_EQ(r.has_value(), c.ok) << c.what;
    if (!r) {
      EXPECT_EQ(r.error(), kMismatch) << c.what;
    }
    EXPECT_EQ(std::filesystem::exists(path), c.kept) << c.what;
    std::filesystem::remove(path);
  }

  // Things that are not regular files fail and stay.
  std::filesystem::create_directory(folder_ / "dir.pkg");
  ASSERT_EQ(mkfifo((folder_ / "fifo.pkg").c_str(), 0600), 0);
  testing::write_file(target, content);
  std::filesystem::create_symlink(target, folder_ / "link.pkg");
  for (const char* name : {"dir.pkg", "fifo.pkg", "link.pkg", "missing.pkg"}) {
    rate_.calls.clear();
    auto r = verify_checksum(rate_, (folder_ / name).string(), good);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), kMismatch);
  }
  EXPECT_EQ(folder_entries(folder_), (std::vector<std::string>{"dir.pkg", "fifo.pkg", "link.pkg"}));
  EXPECT_EQ(read_file(target), content);

  testing::write_file(folder_ / "empty.pkg", "");
  EXPECT_TRUE(verify_checksum(rate_, (folder_ / "empty.pkg").string(), kEmptyDigest));
}

// The last target the opener got.
std::filesystem::path last_opened(const std::string& log) {
  std::string_view s(log);
  if (s.ends_with('\n')) s.remove_suffix(1);
  return std::string(s.substr(s.rfind('\n') + 1));
}

TEST_F(InstallTest, RunInstallerVerifiesThenOpensACopyOfTheCheckedBytes) {
  const auto file = folder_ / "Corvane.pkg";
  testing::write_file(file, "installer");
  const std::string digest = sha256::hex_digest("installer");
  ASSERT_TRUE(run_installer(rate_, file.string(), digest));
  // The copy keeps the name, in a folder of its own under the download folder
  // that only this user can enter; the downloaded file stays.
  const auto copy = last_opened(opened());
  EXPECT_EQ(copy.filename(), "Corvane.pkg");
  EXPECT_EQ(copy.parent_path().parent_path(), folder_ / ".corvane-verified");
  EXPECT_EQ(read_file(copy), "installer");
  EXPECT_EQ(read_file(file), "installer");
  struct stat st{};
  for (const auto& [p, mode] : {std::pair{copy, 0600u}, std::pair{copy.parent_path(), 0700u},
                                std::pair{copy.parent_path().parent_path(), 0700u}}) {
    ASSERT_EQ(::lstat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_mode & 0777, mode) << p;
    EXPECT_EQ(st.st_uid, ::geteuid()) << p;
  }

  testing::write_file(file, "changed after the check");
  auto r = run_installer(rate_, file.string(), digest);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kMismatch);
  EXPECT_FALSE(std::filesystem::exists(file));
  // The failed copy is gone, and the earlier copy of the name it replaced.
  EXPECT_TRUE(folder_entries(folder_ / ".corvane-verified").empty());

  r = run_installer(rate_, file.string(), digest);  // vanished: the check reads it first
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kMismatch);
  EXPECT_EQ(opened(), copy.string() + "\n");
}

// A cancel that comes once the download has ended (the page is checking the
// file) is kept against the file: its installer is refused, nothing is opened,
// and the file is not handed on. Only a new download of the name ends that;
// another URL's cancel, and a cancel once the installer was asked for, do not count.
TEST_F(InstallTest, AnInstallerWhoseRunWasCancelledIsNotStarted) {
  const std::string cancelled = "network: the install was cancelled, so its installer was not started";
  const std::string url = kBase + "/bytes/64";
  const std::string digest = sha256::hex_digest(testing::pattern_bytes(64));
  auto r = download(url, 64, "cancelled-run.pkg");
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(verify_checksum(rate_, *r, digest));
  EXPECT_TRUE(cancel_download(kBase + "/bytes/64?another"));
  EXPECT_TRUE(cancel_download(url));
  for (int attempt = 0; attempt < 2; ++attempt) {
    rate_.calls.clear();
    auto started = run_installer(rate_, *r, digest);
    ASSERT_FALSE(started) << attempt;
    EXPECT_EQ(started.error(), cancelled) << attempt;
  }
  EXPECT_EQ(opened(), "");
  EXPECT_FALSE(std::filesystem::exists(folder_ / ".corvane-verified"));

  // The same name downloaded again is a new run: its installer starts.
  r = download(url, 64, "cancelled-run.pkg");
  ASSERT_TRUE(r) << r.error();
  rate_.calls.clear();
  ASSERT_TRUE(run_installer(rate_, *r, digest));
  EXPECT_EQ(last_opened(opened()).filename(), "cancelled-run.pkg");

  // Once the installer was asked for, a late cancel changes nothing for the file.
  EXPECT_TRUE(cancel_download(url));
  rate_.calls.clear();
  EXPECT_TRUE(run_installer(rate_, *r, digest));

  // Another download of the URL to another name: only that name's file is marked.
  auto other = download(url, 64, "other-run.pkg");
  ASSERT_TRUE(other) << other.error();
  EXPECT_TRUE(cancel_download(url));
  rate_.calls.clear();
  EXPECT_FALSE(run_installer(rate_, *other, digest));
  rate_.calls.clear();
  EXPECT_TRUE(run_installer(rate_, *r, digest));
}

// A cancel that comes as the transfer ends either stops it or marks its file:
// no download answers with a file whose cancel was not heard.
TEST_F(InstallTest, ACancelAsTheDownloadEndsNeverLetsItsFileStart) {
  const std::string url = kBase + "/bytes/4096";
  const std::string digest = sha256::hex_digest(testing::pattern_bytes(4096));
  // Cancels spread from before the transfer's end to after it.
  for (int i = 0; i < 30; ++i) {
    install::DownloadCancel cancel(url);
    Result<std::string> r;
    std::thread running([&] {
      RateLimitState rate;
      r = download_artifact(app_, rate, url, 4096, "racing.pkg", proxy(), &cancel);
    });
    std::this_thread::sleep_for(std::chrono::microseconds(700 * i));
    EXPECT_TRUE(cancel_download(url));
    running.join();
    if (!r) {
      EXPECT_EQ(r.error(), "network: the download was cancelled") << i;
      continue;
    }
    rate_.calls.clear();
    auto started = run_installer(rate_, *r, digest);
    ASSERT_FALSE(started) << i;
    EXPECT_EQ(started.error(), "network: the install was cancelled, so its installer was not started") << i;
  }
  EXPECT_EQ(opened(), "");
}

// A file swapped between the check and the start is never started: the opener
// itself swaps the installer at its path, then records what it was given.
TEST_F(InstallTest, AnInstallerSwappedAfterItsCheckIsNeverStarted) {
  const auto file = folder_ / "Corvane.pkg";
  const auto swapper = dir_ / "swapping-opener.sh";
  testing::write_file(swapper, "#!/bin/sh\nprintf 'swapped' > \"$SWAP_PATH\"\n"
                               "printf '%s %s\\n' \"$1\" \"$(sha256sum < \"$1\" | cut -d' ' -f1)\" >>\"$CORVANE_OPENER_LOG\"\n");
  ::chmod(swapper.c_str(), 0755);
  ScopedEnv o("CORVANE_OPENER", swapper.string()), s("SWAP_PATH", file.string());
  testing::write_file(file, "installer");
  const std::string digest = sha256::hex_digest("installer");
  ASSERT_TRUE(run_installer(rate_, file.string(), digest));
  EXPECT_EQ(read_file(file), "swapped");
  const std::string line = opened();
  EXPECT_NE(line.find(" " + digest + "\n"), std::string::npos) << line;
  EXPECT_EQ(line.find(sha256::hex_digest("swapped")), std::string::npos) << line;
}

TEST_F(InstallTest, ASharedTmpdirIsNotTheDownloadFolder) {
  ScopedEnv cache("XDG_CACHE_HOME", (dir_ / "cache").string());
  const auto own = dir_ / "cache" / std::string(build::kApplicationId) / "downloads";
  // Writable by its group opens it only where the group is not the user's own:
  // nobody's (another user's primary group) here, which needs root to give.
  std::vector<mode_t> modes = {01777, 0777};
  if (::chown(folder_.c_str(), static_cast<uid_t>(-1), 65534) == 0) modes.insert(modes.end(), {0770, 0720});
  for (const auto mode : modes) {
    ::chmod(folder_.c_str(), static_cast<mode_t>(mode));
    EXPECT_EQ(install::download_folder(), own) << std::oct << mode;
    auto r = download(kBase + "/bytes/10", 10, "a.pkg");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (own / "a.pkg").string());
  }
  ::chmod(folder_.c_str(), 0755);
  EXPECT_EQ(install::download_folder(), folder_);
  EXPECT_TRUE(folder_entries(folder_).empty());
}

// A private TMPDIR inside a folder another user owns: they could rename it
// away once the opener has the copy's path and put their own in its place.
TEST_F(InstallTest, ATmpdirBelowAnotherUsersFolderIsNotTheDownloadFolder) {
  const auto theirs = dir_ / "theirs";
  const auto priv = theirs / "priv";
  std::filesystem::create_directories(priv);
  ::chmod(theirs.c_str(), 0755);
  ::chmod(priv.c_str(), 0700);
  if (::chown(theirs.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "cannot give a folder to another user (not root?)";
  ScopedEnv t("TMPDIR", priv.string()), cache("XDG_CACHE_HOME", (dir_ / "cache").string());
  const auto own = dir_ / "cache" / std::string(build::kApplicationId) / "downloads";
  EXPECT_EQ(install::download_folder(), own);
  auto r = download(kBase + "/bytes/10", 10, "a.pkg");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (own / "a.pkg").string());
  ASSERT_TRUE(run_installer(rate_, *r, sha256::hex_digest(read_file(*r))));
  EXPECT_EQ(last_opened(opened()).parent_path().parent_path(), own / ".corvane-verified");
  EXPECT_TRUE(folder_entries(priv).empty());

  // Our own folder is held to the same rule: below another user's folder, nothing is written.
  ScopedEnv hostile_cache("XDG_CACHE_HOME", (theirs / "cache").string());
  r = download(kBase + "/bytes/10", 10, "b.pkg");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "permission: could not create a temporary file: the folder " + theirs.string() +
                           " above the download folder belongs to another user");
}

// Every start makes a copy: a new one replaces the earlier copies of its name,
// so starts of one installer leave one copy; other names keep theirs.
TEST_F(InstallTest, ACopyReplacesTheEarlierCopiesOfItsName) {
  const auto file = folder_ / "Corvane.pkg", other = folder_ / "Other.pkg";
  testing::write_file(file, "installer");
  testing::write_file(other, "other");
  ASSERT_TRUE(run_installer(rate_, other.string(), sha256::hex_digest("other")));
  for (int i = 0; i < 5; ++i) {
    rate_.calls.clear();
    ASSERT_TRUE(run_installer(rate_, file.string(), sha256::hex_digest("installer")));
  }
  const auto verified = folder_ / ".corvane-verified";
  std::vector<std::string> copies;
  for (const auto& f : folder_entries(verified))
    for (const auto& n : folder_entries(verified / f)) copies.push_back(n);
  std::sort(copies.begin(), copies.end());
  EXPECT_EQ(copies, (std::vector<std::string>{"Corvane.pkg", "Other.pkg"}));
  EXPECT_EQ(read_file(last_opened(opened())), "installer") << "the copy left is the newest, the one started";
}

// A copy being made when the program quits is removed with its folder; until
// then a copy of the same name started meanwhile leaves it alone.
TEST_F(InstallTest, ACopyInTheMiddleIsRemovedWhenTheProgramQuits) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  const std::string first(64 * 1024, 'a');
  ASSERT_EQ(::write(pipe_fds[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
  std::optional<std::expected<install::CheckedCopy, install::CopyFailure>> slow;
  std::thread copying([&] { slow = install::make_checked_copy(pipe_fds[0], "Big.pkg", false); });
  const auto verified = folder_ / ".corvane-verified";
  std::filesystem::path partial;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       partial.empty() && std::chrono::steady_clock::now() < until;) {
    std::error_code ec;
    for (const auto& f : std::filesystem::directory_iterator(verified, ec))
      if (std::filesystem::file_size(f.path() / "Big.pkg", ec) == first.size()) partial = f.path();
    if (partial.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(partial.empty()) << "the copy under way";

  testing::write_file(folder_ / "Big.pkg", "whole");
  ASSERT_TRUE(run_installer(rate_, (folder_ / "Big.pkg").string(), sha256::hex_digest("whole")));
  EXPECT_TRUE(std::filesystem::exists(partial / "Big.pkg")) << "a copy being made is not replaced";

  install::discard_partial_copies();
  EXPECT_FALSE(std::filesystem::exists(partial));
  EXPECT_EQ(folder_entries(verified).size(), 1u) << "the whole copy stays";
  ::close(pipe_fds[1]);
  copying.join();
  ::close(pipe_fds[0]);
}

TEST_F(InstallTest, AFullDiskWhileCopyingIsDiskFull) {
  // A small tmpfs in a mount namespace of this thread only; needs root.
  if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "no private mount namespace here (not root?): the disk-full case is not run";
  if (::mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=256k,mode=0700") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: the disk-full case is not run";
  const std::string bytes(160 * 1024, 'i');  // fits once, not twice
  testing::write_file(folder_ / "Full.pkg", bytes);
  auto r = run_installer(rate_, (folder_ / "Full.pkg").string(), sha256::hex_digest(bytes));
  const auto copies = folder_entries(folder_ / ".corvane-verified");
  ::umount2(folder_.c_str(), MNT_DETACH);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "disk-full: not enough free disk space to start the installer");
  EXPECT_TRUE(copies.empty()) << "no partial copy";
  EXPECT_EQ(opened(), "");
}

// A quota used up is a full disk, for a download and for the copy an installer
// starts from, whether the file's creation or a write meets it; no partial
// file is left.
TEST_F(InstallTest, AQuotaUsedUpIsDiskFull) {
  const std::string bytes(64 * 1024, 'q');
  testing::write_file(folder_ / "Quota.pkg", bytes);
  const std::pair<std::function<VoidResult()>, std::string> cases[] = {
      {[&]() -> VoidResult {
         auto r = download(kBase + "/bytes/200000", 200000, "quota.pkg");
         return r ? VoidResult{} : std::unexpected(r.error());
       },
       "disk-full: not enough free disk space to finish the download"},
      {[&] { return run_installer(rate_, (folder_ / "Quota.pkg").string(), sha256::hex_digest(bytes)); },
       "disk-full: not enough free disk space to start the installer"},
  };
  for (const auto refused : {testing::Refused::Writes, testing::Refused::Creations}) {
    for (const auto& [run, error] : cases) {
      SCOPED_TRACE(error + (refused == testing::Refused::Writes ? " (writes)" : " (creations)"));
      auto r = testing::with_calls_refused(refused, EDQUOT, [&] {
        rate_.calls.clear();
        auto done = run();
        return done ? std::string("done") : done.error();
      });
      ASSERT_TRUE(r.has_value()) << "the child with refused calls did not run";
      EXPECT_EQ(*r, error);
    }
  }
  EXPECT_EQ(folder_entries(folder_), (std::vector<std::string>{".corvane-verified", "Quota.pkg"}));
  EXPECT_TRUE(folder_entries(folder_ / ".corvane-verified").empty()) << "no partial copy";
  EXPECT_EQ(opened(), "");
}

TEST_F(InstallTest, OpenerFailureTexts) {
  const auto file = folder_ / "Corvane.pkg";
  const auto not_executable = dir_ / "opener-without-x";
  testing::write_file(not_executable, "#!/bin/sh\n");
  ::chmod(not_executable.c_str(), 0644);
  struct Case {
    std::optional<std::string> opener, exit;
    std::string text;  // "{copy}": the path of the copy the opener got
  };
  const Case cases[] = {
      {(dir_ / "no-such-opener").string(), std::nullopt,
       "av-quarantine: the downloaded installer is no longer on disk (it may have been quarantined by antivirus)"},
      {not_executable.string(), std::nullopt, "permission: the installer needs elevated permissions to run"},
      {kOpener, "1", "permission: the installer could not be started: Launcher \"" + kOpener +
                         "\" \"{copy}\" failed with exit status: 1"},
  };
  for (const auto& c : cases) {
    testing::write_file(file, "installer");
    ScopedEnv o("CORVANE_OPENER", c.opener), e("CORVANE_OPENER_EXIT", c.exit);
    rate_.calls.clear();
    auto r = run_installer(rate_, file.string(), sha256::hex_digest("installer"));
    ASSERT_FALSE(r);
    std::string text = c.text;
    if (auto at = text.find("{copy}"); at != std::string::npos) text.replace(at, 6, last_opened(opened()).string());
    EXPECT_EQ(r.error(), text);
    EXPECT_TRUE(std::filesystem::exists(file));  // a verified file is kept
  }
}

TEST_F(InstallTest, UninstallIsRefusedForEveryIdentifier) {
  for (const char* id : {"com.corvane.ai.studio", "", "../../etc"}) {
    auto r = run_uninstaller(rate_, id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "permission: in-launcher uninstall is only supported on Windows");
  }
}

TEST_F(InstallTest, RateRefusalCarriesNoCodeWord) {
  const auto t0 = RateLimitState::Clock::now();
  const std::pair<const char*, std::function<std::optional<std::string>(RateLimitState&)>> commands[] = {
      {"download_artifact",
       [&](RateLimitState& r) { auto x = download_artifact(app_, r, "http://x", 0, "x", std::nullopt); return x ? std::nullopt : std::optional(x.error()); }},
      {"verify_checksum",
       [](RateLimitState& r) { auto x = verify_checksum(r, "/nonexistent", "x"); return x ? std::nullopt : std::optional(x.error()); }},
      {"run_installer",
       [](RateLimitState& r) { auto x = run_installer(r, "/nonexistent", "x"); return x ? std::nullopt : std::optional(x.error()); }},
      {"run_uninstaller",
       [](RateLimitState& r) { auto x = run_uninstaller(r, "x"); return x ? std::nullopt : std::optional(x.error()); }},
      {"sideload_import",
       [](RateLimitState& r) { auto x = sideload_import(r, "/nonexistent", "x"); return x ? std::nullopt : std::optional(x.error()); }},
  };
  for (const auto& [name, call] : commands) {
    RateLimitState rate;
    rate.now = [t0] { return t0; };
    for (int i = 0; i < kRateLimitPerSecond; ++i) EXPECT_NE(call(rate), "rate-limited: max 10 calls/sec for `" + std::string(name) + "`");
    EXPECT_EQ(call(rate), "rate-limited: max 10 calls/sec for `" + std::string(name) + "`");
  }
}

}  // namespace
}  // namespace corvane
