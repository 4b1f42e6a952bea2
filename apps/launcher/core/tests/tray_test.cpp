// The tray item through a recording tray backend: its forms for signed in and
// out and each install state, refreshes, missing icons, and the menu actions.
#include "src/app/tray.h"
#include "src/app/resources.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "build_config.h"
#include "lib/runtime.h"
#include "fakes/fake_app.h"
#include "fakes/memory_keychain.h"
#include "platform/keychain.h"
#include "src/account/auth_state.h"
#include "src/bridges/bridge_ops.h"
#include "src/app/rate_limit.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using shell::TrayMenuItem;

// Working folder with icons/tray/, test XDG data folders, and the recording opener.
class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/corvane-tray-XXXXXX";
    root_ = mkdtemp(tmpl);
    fs::create_directories(root_ / "work/icons/tray");
    for (const char* name : {"tray-gray.png", "tray-green.png"}) {
      fs::copy_file(fs::path(CORVANE_SOURCE_DIR) / "apps/launcher/core/icons/tray" / name,
                    root_ / "work/icons/tray" / name);
    }
    fs::create_directories(root_ / "data/applications");
    old_cwd_ = fs::current_path();
    fs::current_path(root_ / "work");
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("XDG_DATA_DIRS", (root_ / "none").c_str(), 1);
    setenv("CORVANE_OPENER", CORVANE_SOURCE_DIR "/tools/standin/recording-opener.sh", 1);
    setenv("CORVANE_OPENER_LOG", (root_ / "opener.log").c_str(), 1);
    unsetenv("CORVANE_OPENER_EXIT");

    app.states().manage(std::make_shared<AuthState>());
    app.states().manage(std::make_shared<SessionState>());
    app.states().manage(std::make_shared<RateLimitState>());
    app.states().manage(std::make_shared<BridgeOpsState>());
    app.states().manage(std::make_shared<InstallWatch>());
    platform::set_token_keychain(keychain_);
    // Only the working folder's icons: the build tree's resource folder must not answer.
    override_resource_folder(std::nullopt);
  }
  void TearDown() override {
    reset_resource_folder();
    platform::set_token_keychain(nullptr);
    fs::current_path(old_cwd_);
    fs::remove_all(root_);
  }

  void install(const char* id) {
    std::ofstream(root_ / "data/applications" / (std::string(build::kReverseDnsPrefix) + id + ".desktop"))
        << "[Desktop Entry]\n";
  }
  void uninstall(const char* id) {
    fs::remove(root_ / "data/applications" / (std::string(build::kReverseDnsPrefix) + id + ".desktop"));
  }
  std::string opened() {
    std::ifstream in(root_ / "opener.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::shared_ptr<testing::RecordingTrayItem> item() {
    auto it = app.tray_host.items.find("corvane-launcher-tray");
    return it == app.tray_host.items.end() ? nullptr : it->second;
  }

  // The menu for a sign-in state and four install flags (brisel, drume, sorrin, kessary).
  static std::vector<TrayMenuItem> expected_menu(bool signed_in, std::array<bool, 4> installed) {
    const char* ids[] = {"brisel", "drume", "sorrin", "kessary"};
    const char* names[] = {"Brisel", "Drume", "Sorrin", "Kessary"};
    std::vector<TrayMenuItem> m;
    m.push_back({"status_info", signed_in ? "Signed in to Corvane" : "Not signed in", false, false});
    m.push_back({"", "", false, true});
    for (int i = 0; i < 4; ++i) {
      m.push_back({std::string("launch_") + ids[i],
                   std::string("Open ") + names[i] + (installed[i] ? "" : " (not installed)"), installed[i], false});
    }
    m.push_back({"", "", false, true});
    m.push_back({"open_dashboard", "Show Dashboard", true, false});
    m.push_back({"sign_out", "Sign out", signed_in, false});
    m.push_back({"", "", false, true});
    m.push_back({"quit", "Quit Corvane", true, false});
    return m;
  }

  testing::FakeApp app;
  fs::path root_, old_cwd_;
  std::shared_ptr<testing::MemoryKeychain> keychain_ = std::make_shared<testing::MemoryKeychain>();
};

TEST_F(TrayTest, MenuForEachSignInStateAndInstallState) {
  struct Case {
    bool signed_in;
    std::vector<const char*> installed;
    std::array<bool, 4> want;
  };
  const Case cases[] = {
      {false, {}, {false, false, false, false}},
      {true, {}, {false, false, false, false}},
      {true, {"brisel", "sorrin"}, {true, false, true, false}},
      {false, {"drume", "kessary"}, {false, true, false, true}},
      {true, {"brisel", "drume", "sorrin", "kessary"}, {true, true, true, true}},
  };
  for (const auto& c : cases) {
    for (const char* id : {"brisel", "drume", "sorrin", "kessary"}) uninstall(id);
    for (const char* id : c.installed) install(id);
    EXPECT_EQ(build_tray_menu(app, c.signed_in), expected_menu(c.signed_in, c.want))
        << "signed in " << c.signed_in << ", installed " << c.installed.size();
  }
}

TEST_F(TrayTest, UnknownInstallStateShowsTheProductAsNotInstalled) {
  install("brisel");
  // A data folder the lookup cannot examine (its name is too long) and no
  // file elsewhere: every product other than brisel is Unknown.
  setenv("XDG_DATA_DIRS", ("/" + std::string(5000, 'd')).c_str(), 1);
  EXPECT_EQ(build_tray_menu(app, true), expected_menu(true, {true, false, false, false}));
}

TEST_F(TrayTest, StartupTrayIsSignedOutAndRefreshesChangeIt) {
  install("drume");
  create_startup_tray(app);
  auto tray = item();
  ASSERT_TRUE(tray);
  EXPECT_EQ(fs::path(tray->icon.path), fs::absolute("icons/tray/tray-gray.png"));
  EXPECT_EQ(tray->icon.width, 32);
  EXPECT_EQ(tray->tooltip, "Corvane \u2014 Signed out");
  EXPECT_EQ(tray->menu, expected_menu(false, {false, true, false, false}));

  install("kessary");
  refresh_tray(app, true);
  EXPECT_EQ(fs::path(tray->icon.path), fs::absolute("icons/tray/tray-green.png"));
  EXPECT_EQ(tray->tooltip, "Corvane \u2014 Signed in");
  EXPECT_EQ(tray->menu, expected_menu(true, {false, true, false, true}));

  refresh_tray(app, false);
  EXPECT_EQ(tray->tooltip, "Corvane \u2014 Signed out");
  EXPECT_EQ(tray->menu, expected_menu(false, {false, true, false, true}));
}

TEST_F(TrayTest, MissingSignedInIconKeepsTheOldIconButChangesTooltipAndMenu) {
  create_startup_tray(app);
  fs::remove("icons/tray/tray-green.png");
  refresh_tray(app, true);
  auto tray = item();
  ASSERT_TRUE(tray);
  EXPECT_EQ(fs::path(tray->icon.path).filename(), "tray-gray.png");
  EXPECT_EQ(tray->tooltip, "Corvane \u2014 Signed in");
  EXPECT_EQ(tray->menu, expected_menu(true, {false, false, false, false}));
}

TEST_F(TrayTest, NoTrayItemWhenTheStartupIconIsMissingOrUnusableOrTheHostRefuses) {
  auto icon = load_tray_icon(app, false);
  ASSERT_TRUE(icon);

  fs::remove("icons/tray/tray-gray.png");
  auto missing = load_tray_icon(app, false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Tray icon not found: icons/tray/tray-gray.png");
  create_startup_tray(app);
  refresh_tray(app, true);  // later sign-ins find no item and change nothing
  EXPECT_TRUE(app.tray_host.items.empty());

  std::ofstream("icons/tray/tray-gray.png") << "not a picture";
  EXPECT_FALSE(load_tray_icon(app, false));
  create_startup_tray(app);
  EXPECT_TRUE(app.tray_host.items.empty());

  fs::copy_file("icons/tray/tray-green.png", "icons/tray/tray-gray.png", fs::copy_options::overwrite_existing);
  app.tray_host.fail_create = true;
  create_startup_tray(app);
  EXPECT_TRUE(app.tray_host.items.empty());
}

TEST_F(TrayTest, MenuActionsThroughTheRegisteredHandler) {
  install("brisel");
  create_startup_tray(app);
  auto tray = item();
  ASSERT_TRUE(tray && tray->handler);

  tray->handler("open_dashboard");
  EXPECT_EQ(app.main->taken(), (std::vector<std::string>{"show", "focus"}));

  tray->handler("launch_brisel");
  EXPECT_EQ(opened(), "corvane-brisel://\n");
  // Not installed, installed no more since the menu was built, or no product: nothing.
  for (const char* id : {"launch_drume", "launch_vantre", "launch_", "launch_brisel2", "status_info", "nothing"}) {
    tray->handler(id);
  }
  uninstall("brisel");
  tray->handler("launch_brisel");
  EXPECT_EQ(opened(), "corvane-brisel://\n");
  EXPECT_FALSE(app.exit_code.has_value());

  // Opener failures are ignored.
  install("brisel");
  setenv("CORVANE_OPENER_EXIT", "3", 1);
  tray->handler("launch_brisel");
  EXPECT_EQ(opened(), "corvane-brisel://\ncorvane-brisel://\n");

  app.has_main = false;
  tray->handler("open_dashboard");  // no window: nothing
  EXPECT_EQ(app.main->taken().size(), 2u);

  tray->handler("quit");
  EXPECT_EQ(app.exit_code, 0);
}

// The menu is built at start and at sign-in changes; an install the launcher
// sees later (the page's install check, the menu's own check before opening)
// brings the product rows up to date, and a check that reads what the menu
// already shows changes nothing.
TEST_F(TrayTest, AnInstallCheckThatReadsAProductOtherwiseRebuildsTheMenu) {
  create_startup_tray(app);
  refresh_tray(app, true);
  auto tray = item();
  ASSERT_TRUE(tray);
  const int built = tray->menus_set;
  const std::string kessary = std::string(build::kReverseDnsPrefix) + "kessary";
  RateLimitState rate;

  EXPECT_EQ(is_installed(app, rate, kessary).value(), "not-installed");
  EXPECT_EQ(tray->menus_set, built) << "the same reading rebuilds nothing";

  install("kessary");
  EXPECT_EQ(tray->menu, expected_menu(true, {false, false, false, false})) << "nothing has looked yet";
  EXPECT_EQ(is_installed(app, rate, kessary).value(), "installed");
  EXPECT_EQ(tray->menu, expected_menu(true, {false, false, false, true}));
  EXPECT_EQ(tray->menus_set, built + 1);
  EXPECT_EQ(is_installed(app, rate, kessary).value(), "installed");
  EXPECT_EQ(is_installed(app, rate, "not.a.product").value(), "unknown");
  EXPECT_EQ(tray->menus_set, built + 1);

  // Uninstalled behind the menu's back: choosing its row opens nothing and
  // turns the row back; the rebuild reads every product again.
  uninstall("kessary");
  install("sorrin");
  tray->handler("launch_kessary");
  EXPECT_EQ(opened(), "");
  EXPECT_EQ(tray->menu, expected_menu(true, {false, false, true, false}));
  EXPECT_EQ(tray->menus_set, built + 2);

  // A sign-out later keeps the rows true as well.
  refresh_tray(app, false);
  EXPECT_EQ(tray->menu, expected_menu(false, {false, false, true, false}));
  EXPECT_EQ(is_installed(app, rate, std::string(build::kReverseDnsPrefix) + "sorrin").value(), "installed");
  EXPECT_EQ(tray->menus_set, built + 3);
}

TEST_F(TrayTest, SignOutItemSignsOutAndLeavesTheTraySignedOut) {
  create_startup_tray(app);
  refresh_tray(app, true);
  keychain_->put_raw(build::kApplicationId, "oauth_tokens", "{}");
  // The menu's handler runs on the main loop and does not wait for the keychain.
  keychain_->hold();
  item()->handler("sign_out");
  for (int i = 0; i < 60000 && keychain_->waiting() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(keychain_->waiting(), 1);
  keychain_->release();
  ASSERT_TRUE(runtime::wait_idle(std::chrono::seconds(60)));
  EXPECT_FALSE(keychain_->raw(build::kApplicationId, "oauth_tokens").has_value());
  EXPECT_EQ(item()->tooltip, "Corvane \u2014 Signed out");
  EXPECT_EQ(item()->menu[0].text, "Not signed in");
}

}  // namespace
}  // namespace corvane
