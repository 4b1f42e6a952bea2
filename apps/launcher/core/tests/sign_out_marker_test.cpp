// The file that keeps a sign-out across restarts, where the system will not
// let it be written or removed: a sign-out it cannot make final says so, and a
// marker left from before a sign-in never ends that sign-in.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "build_config.h"
#include "fakes/auth_fixture.h"
#include "in_child.h"
#include "src/account/auth.h"
#include "src/account/session.h"
#include "src/app/commands.h"
#include "src/app/dispatch.h"
#include "src/app/tray.h"
#include "src/bridges/bridge_ops.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::AuthFixture;
using testing::kNow;
using testing::sample_tokens;

constexpr uid_t kNobody = 65534;

// Runs `body` in a child process as a user who is not root (root passes every
// permission check, so a read-only folder means nothing to it): nobody when
// the test runs as root, else the test's own user. The child's answer, or
// nullopt when it could not run.
std::optional<std::string> as_user(const std::function<std::string()>& body) {
  return testing::in_child(
      [](int) {
        return ::geteuid() != 0 || (::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, kNobody) == 0 &&
                                    ::setresuid(kNobody, kNobody, kNobody) == 0);
      },
      body);
}

std::string kind_name(SignOutReport::Kind kind) {
  switch (kind) {
    case SignOutReport::Kind::None: return "none";
    case SignOutReport::Kind::NotFinal: return "not final";
    case SignOutReport::Kind::StaleMarker: return "stale marker";
  }
  return "?";
}

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class SignOutMarker : public AuthFixture {
 protected:
  void SetUp() override {
    AuthFixture::SetUp();
    char tmpl[] = "/tmp/corvane-marker-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    // The user of as_user() owns it, as a user owns their configuration home.
    if (::geteuid() == 0) ASSERT_EQ(::chown(dir_.c_str(), kNobody, kNobody), 0);
    config_ = dir_ / "config";
    marker_ = config_ / "signed-out";
  }
  void TearDown() override {
    AuthFixture::TearDown();
    // A read-only folder of a case lets no one but root remove what is in it.
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(dir_, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }
  // A folder of its own for each case of a table, owned as dir_ is.
  void use_case_folder(int n) {
    const fs::path base = dir_ / std::to_string(n);
    fs::create_directory(base);
    if (::geteuid() == 0) ASSERT_EQ(::chown(base.c_str(), kNobody, kNobody), 0);
    config_ = base / "config";
    marker_ = config_ / "signed-out";
  }
  void locked(bool on) {
    keychain->fail_get = on;
    keychain->fail_remove = on;
  }

  fs::path dir_, config_, marker_;
};

// A marker that cannot be written while the keyring is locked: the sign-out
// still answers and stands for this run, never serving the record, and its
// report says it is not final and why, until the record is gone.
TEST_F(SignOutMarker, AMarkerThatCannotBeWrittenIsReported) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& config, const fs::path& marker)> arrange;
    std::string reason;  // with {} for the marker's path
  } cases[] = {
      {"read-only folder", [](const fs::path& c, const fs::path&) { fs::create_directory(c); ::chmod(c.c_str(), 0500); },
       "could not write {}: Permission denied"},
      {"folder that cannot be made", [](const fs::path& c, const fs::path&) { ::chmod(c.parent_path().c_str(), 0500); },
       "could not make the folder of {}: Permission denied"},
      {"FIFO at the name", [](const fs::path& c, const fs::path& m) { fs::create_directory(c); ::mkfifo(m.c_str(), 0600); },
       "{} is not a regular file"},
      {"folder at the name", [](const fs::path& c, const fs::path& m) { fs::create_directories(m); (void)c; },
       "{} is a folder"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    use_case_folder(n++);
    set_sign_out_marker({});
    put_record(sample_tokens(kNow + 100));
    locked(true);
    auto seen = as_user([&] {
      std::ostringstream out;
      c.arrange(config_, marker_);
      set_sign_out_marker(marker_);
      begin_sign_out({});
      auto report = sign_out_report();
      out << kind_name(report.kind) << "|" << report.reason << "|";
      // Locked: the deletion and the marker both fail again; no read serves the record.
      out << (finish_sign_out() ? "deleted" : "refused") << "|";
      out << (read_tokens().tokens ? "served" : "not served") << "|" << kind_name(sign_out_report().kind) << "|";
      // Unlocked: the record goes, and with it what there was to say.
      keychain->fail_get = keychain->fail_remove = false;
      out << (read_tokens().tokens ? "served" : "not served") << "|";
      out << (keychain->raw(build::kApplicationId, kTokenAccount) ? "stored" : "gone") << "|";
      out << kind_name(sign_out_report().kind) << "|" << (sign_out_pending() ? "pending" : "over");
      return out.str();
    });
    ASSERT_TRUE(seen) << "the child did not run";
    std::string reason = c.reason;
    reason.replace(reason.find("{}"), 2, marker_.string());
    EXPECT_EQ(*seen, "not final|" + reason + "|refused|not served|not final|not served|gone|none|over");
  }
}

// The same through the program's paths: sign_out answers at once, the page's
// status and the tray say the sign-out is not final; once the marker can be
// written (here: the FIFO is gone) the next failed deletion writes it, the
// pages and the tray hear that, and a restart knows of the sign-out.
TEST_F(SignOutMarker, ThePageAndTheTrayHearOfIt) {
  app.states().manage(std::make_shared<BridgeOpsState>());
  fs::create_directories(config_);
  ASSERT_EQ(::mkfifo(marker_.c_str(), 0600), 0);
  set_sign_out_marker(marker_);
  put_record(sample_tokens(kNow + 100));
  ASSERT_TRUE(get_session(rate(), sess())->is_object());
  locked(true);
  auto call = [&](const char* name) {
    std::shared_ptr<testing::RecordingReply> reply;
    EXPECT_TRUE(handle_invoke(app.call(name, "{}", &reply)));
    return reply->wait();
  };
  auto tray_rows = [&] {
    std::vector<std::string> rows;
    app.run_on_main_and_wait([&] {
      for (const auto& row : tray->menu) rows.push_back(row.text);
    });
    return rows;
  };
  const std::vector<std::string> not_final_rows{"Not signed in", std::string(kTraySignOutNotFinal)};

  auto answer = call("sign_out");
  ASSERT_TRUE(answer.ok) << answer.payload;
  EXPECT_EQ(answer.payload, "null");
  auto report = call("get_sign_out_status");
  ASSERT_TRUE(report.ok);
  EXPECT_EQ(report.value(), nlohmann::json::parse(R"({"state":"not-final","reason":")" + marker_.string() +
                                                  R"( is not a regular file"})"));
  auto rows = tray_rows();
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + 2), not_final_rows);
  ASSERT_TRUE(runtime::wait_idle(std::chrono::seconds(60)));
  EXPECT_EQ(app.event_names(), (std::vector<std::string>{"cloud-auth-changed", "session-changed"}));
  EXPECT_TRUE(call("get_session").value().is_null());

  // The name is free now: the next failed deletion writes the marker.
  fs::remove(marker_);
  ASSERT_TRUE(runtime::wait_idle(std::chrono::seconds(60)));
  EXPECT_TRUE(call("get_session").value().is_null());
  ASSERT_TRUE(testing::wait_until([&] { return sign_out_report().kind == SignOutReport::Kind::None; }));
  ASSERT_TRUE(runtime::wait_idle(std::chrono::seconds(60)));
  EXPECT_TRUE(call("get_sign_out_status").value().is_null());
  EXPECT_TRUE(fs::is_regular_file(marker_));
  EXPECT_EQ(app.event_names(), (std::vector<std::string>{"cloud-auth-changed", "session-changed", "cloud-auth-changed"}));
  EXPECT_EQ(status(), CloudAuthStatus::disconnected());
  EXPECT_EQ(tray_rows().at(1), "");  // the separator follows the status again
  EXPECT_TRUE(stored_text());

  // A restart before the keyring is unlocked starts signed out, and the unlock deletes the record.
  set_sign_out_marker(marker_);
  EXPECT_TRUE(sign_out_pending());
  EXPECT_TRUE(get_session(rate(), sess())->is_null());
  locked(false);
  EXPECT_TRUE(get_session(rate(), sess())->is_null());
  ASSERT_TRUE(testing::wait_until([&] { return !stored_text() && !sign_out_pending(); }));
  EXPECT_FALSE(fs::exists(marker_));
}

// A marker left by an earlier sign-out (an earlier run's, or one a deletion
// could not end) and a new sign-in: the new record survives every later
// start. Where the folder no longer lets the file go, it is written over;
// where nothing can change it, the sign-in says so.
TEST_F(SignOutMarker, NoStaleMarkerEndsALaterSignIn) {
  struct Case {
    const char* what;
    std::string marker_text;
    std::function<void(const fs::path& config, const fs::path& marker)> arrange;
    std::string expected;  // with {} for the marker's path
  } cases[] = {
      {"writable folder", "signed-out\n", [](const fs::path&, const fs::path&) {},
       "none||served|served|absent"},
      {"an earlier version's empty marker", "", [](const fs::path&, const fs::path&) {},
       "none||served|served|absent"},
      {"read-only folder", "signed-out\n", [](const fs::path& c, const fs::path&) { ::chmod(c.c_str(), 0500); },
       "none||served|served|ended\n"},
      {"unchangeable marker", "signed-out\n",
       [](const fs::path& c, const fs::path& m) {
         ::chmod(m.c_str(), 0400);
         ::chmod(c.c_str(), 0500);
       },
       "stale marker|could not remove {}: Permission denied|served|not served|signed-out\n"},
  };
  auto next = sample_tokens(kNow + 200);
  next.access_token = testing::make_jwt(R"({"sub":"user-2"})");
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    use_case_folder(n++);
    set_sign_out_marker({});
    put_record(sample_tokens(kNow + 100));
    auto seen = as_user([&] {
      std::ostringstream out;
      fs::create_directories(config_);
      write_text(marker_, c.marker_text);
      c.arrange(config_, marker_);
      set_sign_out_marker(marker_);  // the start after that sign-out
      if (!sign_out_pending()) return std::string("the marker did not stand");
      if (!store_tokens_new_epoch(next)) return std::string("the sign-in failed");
      auto report = sign_out_report();
      out << kind_name(report.kind) << "|" << report.reason << "|";
      auto now_read = read_tokens();
      out << (now_read.tokens && *now_read.tokens == next ? "served" : "not served") << "|";
      set_sign_out_marker(marker_);  // the next start
      auto later = read_tokens();
      out << (later.tokens && *later.tokens == next ? "served" : "not served") << "|";
      out << (fs::exists(marker_) ? read_text(marker_) : "absent");
      return out.str();
    });
    ASSERT_TRUE(seen) << "the child did not run";
    std::string expected = c.expected;
    if (auto at = expected.find("{}"); at != std::string::npos) expected.replace(at, 2, marker_.string());
    EXPECT_EQ(*seen, expected);
  }
}

// The marker of a sign-out whose deletion finished, but which the folder
// would not let go, is written over, so a sign-in of a later run is kept.
TEST_F(SignOutMarker, AFinishedSignOutLeavesNoStandingMarker) {
  put_record(sample_tokens(kNow + 100));
  auto seen = as_user([&] {
    fs::create_directories(config_);
    set_sign_out_marker(marker_);
    begin_sign_out({});
    if (!fs::is_regular_file(marker_) || sign_out_report().kind != SignOutReport::Kind::None) return std::string("not written");
    ::chmod(config_.c_str(), 0500);
    if (!finish_sign_out() || sign_out_pending()) return std::string("not finished");
    set_sign_out_marker(marker_);
    return std::string(keychain->raw(build::kApplicationId, kTokenAccount) ? "stored" : "gone") + "|" +
           (sign_out_pending() ? "stands" : "over") + "|" + read_text(marker_);
  });
  ASSERT_TRUE(seen) << "the child did not run";
  EXPECT_EQ(*seen, "gone|over|ended\n");
}

// The marker's folder is the configuration home's, wherever HOME points, also
// when HOME is unset: never a folder under the root.
TEST_F(SignOutMarker, TheMarkerLivesInTheConfigurationHome) {
  const std::string app_folder = std::string(build::kApplicationId);
  {
    testing::ScopedEnv xdg("XDG_CONFIG_HOME", "/x/config");
    EXPECT_EQ(default_sign_out_marker(), fs::path("/x/config") / app_folder / "signed-out");
  }
  testing::ScopedEnv xdg("XDG_CONFIG_HOME", "relative/config");  // not absolute: not used
  {
    testing::ScopedEnv home("HOME", "/home/ada");
    EXPECT_EQ(default_sign_out_marker(), fs::path("/home/ada/.config") / app_folder / "signed-out");
  }
  testing::ScopedEnv home("HOME", std::nullopt);
  const passwd* pw = ::getpwuid(::getuid());
  ASSERT_TRUE(pw && pw->pw_dir && *pw->pw_dir);
  EXPECT_EQ(default_sign_out_marker(), fs::path(pw->pw_dir) / ".config" / app_folder / "signed-out");
  EXPECT_FALSE(default_sign_out_marker().string().starts_with("/.config"));
}

}  // namespace
}  // namespace corvane
