// The StatusNotifierItem tray backend against a stand-in tray host on this
// test's own session bus (tools/standin/status_notifier_host.py), under Xvfb.
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/tray.h"

extern char** environ;

namespace corvane::shell {
namespace {

namespace fs = std::filesystem;

const fs::path kIcons = fs::path(CORVANE_SOURCE_DIR) / "apps/launcher/core/icons/tray";

class TrayAppIndicatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    char tmpl[] = "/tmp/corvane-sni-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override {
    stop_tray_host();
    fs::remove_all(dir_);
  }

  // `host_when`: a file whose appearance registers the watcher's host; until
  // then the watcher says no host is there.
  void start_tray_host(const std::string& click_label, const std::string& host_when = "",
                       bool drop_first = false) {
    fs::remove(dir_ / "ready");
    fs::remove(dir_ / "reading.json");
    std::string script = std::string(CORVANE_SOURCE_DIR) + "/tools/standin/status_notifier_host.py";
    std::string out = (dir_ / "reading.json").string(), ready = (dir_ / "ready").string();
    std::vector<const char*> argv = {"/usr/bin/python3", script.c_str(), "--out", out.c_str(), "--ready", ready.c_str(),
                                     "--click", click_label.c_str()};
    if (!host_when.empty()) {
      argv.push_back("--host-when");
      argv.push_back(host_when.c_str());
    }
    if (drop_first) argv.push_back("--drop-first");
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&host_pid_, argv[0], nullptr, nullptr, const_cast<char**>(argv.data()), environ), 0);
    ASSERT_TRUE(run_loop_until([&] { return fs::exists(dir_ / "ready"); })) << "the stand-in tray host did not start";
  }
  void stop_tray_host() {
    if (host_pid_ > 0) {
      kill(host_pid_, SIGTERM);
      waitpid(host_pid_, nullptr, 0);
      host_pid_ = -1;
    }
  }

  // Runs the main loop (the item answers the host from it) until `done` holds.
  static bool run_loop_until(const std::function<bool()>& done) {
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  nlohmann::json reading() {
    std::ifstream in(dir_ / "reading.json");
    if (!in) return nullptr;
    return nlohmann::json::parse(in, nullptr, false);
  }
  bool reading_is(const std::string& title, const std::string& icon, const nlohmann::json& menu) {
    auto r = reading();
    last_ = r;
    return r.is_object() && r["Title"] == title && r["IconName"] == icon && r["menu"] == menu;
  }

  static nlohmann::json entries(const std::vector<TrayMenuItem>& menu) {
    auto out = nlohmann::json::array();
    for (const auto& m : menu) {
      out.push_back({{"label", m.separator ? "" : m.text}, {"enabled", m.separator || m.enabled},
                     {"separator", m.separator}});
    }
    return out;
  }

  fs::path dir_;
  pid_t host_pid_ = -1;
  nlohmann::json last_;
};

TEST_F(TrayAppIndicatorTest, HostSeesTitleIconAndMenuAndMenuClicksReachTheHandler) {
  start_tray_host("Show Dashboard");
  const std::vector<TrayMenuItem> signed_out{
      {"status_info", "Not signed in", false, false},
      {"", "", false, true},
      {"launch_brisel", "Open Brisel (not installed)", false, false},
      {"", "", false, true},
      {"open_dashboard", "Show Dashboard", true, false},
      {"sign_out", "Sign out", false, false},
      {"quit", "Quit Corvane", true, false},
  };
  std::vector<std::string> chosen;
  auto host = make_appindicator_tray_host();
  auto item = host->create("corvane-launcher-tray", TrayIcon{(kIcons / "tray-gray.png").string(), 32, 32},
                           "Corvane \u2014 Signed out", signed_out,
                           [&](const std::string& id) { chosen.push_back(id); });
  ASSERT_TRUE(item);
  EXPECT_EQ(host->by_id("corvane-launcher-tray"), item);
  EXPECT_EQ(host->by_id("other"), nullptr);

  EXPECT_TRUE(run_loop_until([&] {
    return reading_is("Corvane \u2014 Signed out", (kIcons / "tray-gray.png").string(), entries(signed_out));
  }))
      << last_.dump();
  EXPECT_EQ(reading()["Id"], "corvane-launcher-tray");
  // The icon by its full path, with no theme folder.
  EXPECT_EQ(reading()["IconThemePath"], "");
  EXPECT_TRUE(run_loop_until([&] { return !chosen.empty(); }));
  EXPECT_EQ(chosen, std::vector<std::string>{"open_dashboard"});

  // A refresh: icon, title and a whole new menu.
  auto signed_in = signed_out;
  signed_in[0].text = "Signed in to Corvane";
  signed_in[2] = {"launch_brisel", "Open Brisel", true, false};
  signed_in[5].enabled = true;
  item->set_icon(TrayIcon{(kIcons / "tray-green.png").string(), 32, 32});
  item->set_tooltip("Corvane \u2014 Signed in");
  item->set_menu(signed_in);
  EXPECT_TRUE(run_loop_until([&] {
    return reading_is("Corvane \u2014 Signed in", (kIcons / "tray-green.png").string(), entries(signed_in));
  }))
      << last_.dump();
}

TEST_F(TrayAppIndicatorTest, NoTrayHostIsNotAnError) {
  auto host = make_appindicator_tray_host();
  auto item = host->create("corvane-launcher-tray", TrayIcon{(kIcons / "tray-gray.png").string(), 32, 32},
                           "Corvane \u2014 Signed out", {{"quit", "Quit Corvane", true, false}}, nullptr);
  ASSERT_TRUE(item);
  item->set_tooltip("Corvane \u2014 Signed in");
  item->set_menu({});
  run_loop_until([] { return true; });
}

// The library's own registration may never come (its watcher proxy made
// before its connection was there); with a watcher that loses a program's
// first registration, the other one registers the item all the same: with a
// watcher that is there at the start, and with one that comes after the item.
TEST_F(TrayAppIndicatorTest, TheItemRegistersWhereTheLibrarysOwnRegistrationIsLost) {
  for (bool watcher_first : {true, false}) {
    SCOPED_TRACE(watcher_first ? "watcher first" : "item first");
    if (watcher_first) start_tray_host("", "", true);
    auto host = make_appindicator_tray_host();
    auto item = host->create("corvane-launcher-tray", TrayIcon{(kIcons / "tray-gray.png").string(), 32, 32},
                             "Corvane \u2014 Signed out", {{"quit", "Quit Corvane", true, false}}, nullptr);
    ASSERT_TRUE(item);
    if (!watcher_first) {
      auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
      run_loop_until([&] { return std::chrono::steady_clock::now() > until; });
      start_tray_host("", "", true);
    }
    EXPECT_TRUE(run_loop_until([&] {
      auto r = reading();
      return r.is_object() && r["Id"] == "corvane-launcher-tray" && r["Title"] == "Corvane \u2014 Signed out";
    })) << last_.dump();
    EXPECT_TRUE(run_loop_until([&] { return host->shown("corvane-launcher-tray"); }));
    host.reset();
    stop_tray_host();
  }
}

// Whether the tray shows the item follows the watcher on the bus: none at
// first; one whose host registers only later; the host gone with its watcher;
// a new one, with which the item registers again, as one item however many
// registrations the watcher takes.
TEST_F(TrayAppIndicatorTest, ShownOnlyWhileAWatcherWithAHostHasTheItem) {
  auto host = make_appindicator_tray_host();
  auto item = host->create("corvane-launcher-tray", TrayIcon{(kIcons / "tray-gray.png").string(), 32, 32},
                           "Corvane \u2014 Signed out", {{"quit", "Quit Corvane", true, false}}, nullptr);
  ASSERT_TRUE(item);
  EXPECT_FALSE(host->shown("other"));
  // No watcher: a while of the main loop changes nothing.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  run_loop_until([&] { return std::chrono::steady_clock::now() > until; });
  EXPECT_FALSE(host->shown("corvane-launcher-tray"));

  const std::string host_file = (dir_ / "host-now").string();
  start_tray_host("", host_file);
  ASSERT_TRUE(run_loop_until([&] { auto r = reading(); return r.is_object() && r["Id"] == "corvane-launcher-tray"; }))
      << "the item registers with a watcher that comes after it";
  until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  run_loop_until([&] { return std::chrono::steady_clock::now() > until; });
  EXPECT_FALSE(host->shown("corvane-launcher-tray")) << "the watcher has no host yet";
  std::ofstream(host_file) << "";
  EXPECT_TRUE(run_loop_until([&] { return host->shown("corvane-launcher-tray"); })) << "the host registered";

  stop_tray_host();
  EXPECT_TRUE(run_loop_until([&] { return !host->shown("corvane-launcher-tray"); })) << "the watcher is gone";

  start_tray_host("");
  EXPECT_TRUE(run_loop_until([&] { return host->shown("corvane-launcher-tray"); }));
  EXPECT_TRUE(run_loop_until([&] { auto r = reading(); return r.is_object() && r["registered"].size() == 1; }))
      << last_.dump();
  auto until_settled = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  run_loop_until([&] { return std::chrono::steady_clock::now() > until_settled; });
  EXPECT_EQ(reading()["registered"].size(), 1u) << "one item with each watcher";
  EXPECT_GE(reading()["register_calls"].get<int>(), 1);
}

}  // namespace
}  // namespace corvane::shell
