// Notifications against a recording notification service on this test's own
// session bus (tools/standin/notification_daemon.py).
#include "platform/notifier.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/fake_app.h"
#include "src/app/commands.h"

extern char** environ;

namespace corvane {
namespace {

namespace fs = std::filesystem;

class NotifierTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/corvane-notify-XXXXXX";
    dir_ = mkdtemp(tmpl);
    set_markup(true);
    start_daemon();
  }
  static void TearDownTestSuite() {
    stop_daemon();
    fs::remove_all(dir_);
  }

  static void start_daemon() {
    fs::remove(dir_ / "ready");
    std::string script = std::string(CORVANE_SOURCE_DIR) + "/tools/standin/notification_daemon.py";
    std::string log = (dir_ / "log").string(), caps = (dir_ / "caps").string(), ready = (dir_ / "ready").string();
    const char* argv[] = {"/usr/bin/python3", script.c_str(), "--log", log.c_str(), "--caps-file", caps.c_str(),
                          "--ready", ready.c_str(), nullptr};
    ASSERT_EQ(posix_spawn(&daemon_, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    ASSERT_TRUE(wait_for([] { return fs::exists(dir_ / "ready"); })) << "the recording service did not start";
  }
  static void stop_daemon() {
    if (daemon_ > 0) {
      kill(daemon_, SIGTERM);
      waitpid(daemon_, nullptr, 0);
      daemon_ = -1;
    }
  }
  // The service as a user's session restarts it: a new one, numbering from 1.
  static void restart_daemon() {
    stop_daemon();
    start_daemon();
  }
  void SetUp() override {
    fs::remove(dir_ / "log");
    set_markup(true);
  }

  static void set_markup(bool on) {
    std::ofstream(dir_ / "caps") << "body\n" << (on ? "body-markup\n" : "");
  }
  template <class F>
  static bool wait_for(F condition) {
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  // The notifications recorded so far, once there are `count` of them.
  static std::vector<nlohmann::json> recorded(std::size_t count) {
    std::vector<nlohmann::json> out;
    wait_for([&] {
      out.clear();
      std::ifstream in(dir_ / "log");
      for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
      return out.size() >= count;
    });
    return out;
  }

  // Shows one notification and waits for the service's answer.
  static std::optional<std::string> shown(platform::Notification n) {
    auto outcome = std::make_shared<std::promise<std::optional<std::string>>>();
    auto answered = outcome->get_future();
    platform::show_notification(std::move(n), [outcome](const std::optional<std::string>& r) { outcome->set_value(r); });
    if (answered.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return "<no answer>";
    return answered.get();
  }

  static inline fs::path dir_;
  static inline pid_t daemon_ = -1;
};

TEST_F(NotifierTest, TitleAndBodyAreShownLiterally) {
  struct Case {
    bool service_markup;
    std::string title, body, sent_body;
  };
  const Case cases[] = {
      // A service that renders markup gets the body escaped; the summary is never markup.
      {true, "Brisel <b>2</b> & co", "Version <i>2.4.0</i> & \"x\" 'y' is ready.",
       "Version &lt;i&gt;2.4.0&lt;/i&gt; &amp; &quot;x&quot; &apos;y&apos; is ready."},
      {true, "plain", "no markup here", "no markup here"},
      // A service without markup shows the text as given.
      {false, "Brisel <b>2</b>", "Version <i>2.4.0</i> &amp;", "Version <i>2.4.0</i> &amp;"},
  };
  std::size_t n = 0;
  for (const auto& c : cases) {
    set_markup(c.service_markup);
    EXPECT_EQ(shown({c.title, c.body, {}}), std::nullopt);
    auto got = recorded(++n);
    ASSERT_EQ(got.size(), n);
    EXPECT_EQ(got.back()["summary"], c.title);
    EXPECT_EQ(got.back()["body"], c.sent_body);
    EXPECT_EQ(got.back()["app_name"], "Corvane");
  }
}

TEST_F(NotifierTest, UpdateNotificationTextsAndOneCallEach) {
  testing::FakeApp app;
  ASSERT_TRUE(notify_update_available(app, "Brisel", "2.4.0"));
  ASSERT_TRUE(notify_update_available(app, "", ""));
  for (int i = 0; i < 11; ++i) ASSERT_TRUE(notify_update_available(app, "Drume", "1.0." + std::to_string(i)));
  auto got = recorded(13);
  ASSERT_EQ(got.size(), 13u);
  EXPECT_EQ(got[0]["summary"], "Brisel update available");
  EXPECT_EQ(got[0]["body"], "Version 2.4.0 is ready to install.");
  EXPECT_EQ(got[0]["icon"], "");
  EXPECT_EQ(got[0]["hints"], nlohmann::json::array({"sender-pid"}));
  EXPECT_EQ(got[1]["summary"], " update available");
  EXPECT_EQ(got[1]["body"], "Version  is ready to install.");
  EXPECT_EQ(got[12]["body"], "Version 1.0.10 is ready to install.");
  std::set<int> ids;
  for (const auto& n : got) ids.insert(n["id"].get<int>());
  EXPECT_EQ(ids.size(), 13u) << "each product and version is a notification of its own";
}

// Thirty calls for one product and version leave one notification shown: each
// one sent replaces the last; another version is a new one. A notification of
// the page's own is never merged.
TEST_F(NotifierTest, ASecondNotificationOfAnUpdateReplacesTheFirst) {
  testing::FakeApp app;
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(notify_update_available(app, "Sorrin", "3.1.0"));
  ASSERT_EQ(shown({"after", "the thirty", {}}), std::nullopt);  // sent after all of them
  auto got = recorded(2);
  ASSERT_GE(got.size(), 2u);
  got.pop_back();
  std::set<int> ids;
  for (const auto& n : got) {
    EXPECT_EQ(n["summary"], "Sorrin update available");
    ids.insert(n["id"].get<int>());
  }
  EXPECT_EQ(ids.size(), 1u);
  EXPECT_EQ(got.front()["replaces_id"], 0);
  for (std::size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i]["replaces_id"], *ids.begin());

  fs::remove(dir_ / "log");
  ASSERT_TRUE(notify_update_available(app, "Sorrin", "3.2.0"));
  ASSERT_TRUE(notify_update_available(app, "Sorrin", "3.1.0"));
  ASSERT_EQ(shown({"after", "the thirty", {}}), std::nullopt);
  ASSERT_EQ(shown({"after", "the thirty", {}}), std::nullopt);
  auto later = recorded(4);
  ASSERT_EQ(later.size(), 4u);
  EXPECT_EQ(later[0]["body"], "Version 3.2.0 is ready to install.");
  EXPECT_FALSE(ids.contains(later[0]["id"].get<int>()));
  EXPECT_EQ(later[1]["id"], *ids.begin());
  EXPECT_NE(later[2]["id"], later[3]["id"]);
}

// After the service restarts, the id it gave an update notification belongs
// to whatever the new one numbered so: another program's notification here.
// The launcher's next notification for that update is a new one, and the other
// program's stays as it is.
TEST_F(NotifierTest, AfterTheServiceRestartsNoNotificationOfAnotherProgramIsReplaced) {
  const platform::Notification update{"Brisel update available", "Version 2.4.0 is ready to install.", "6:Brisel2.4.0"};
  restart_daemon();
  fs::remove(dir_ / "log");
  ASSERT_EQ(shown(update), std::nullopt);
  ASSERT_EQ(recorded(1).at(0)["id"], 1) << "a new service numbers from 1";

  restart_daemon();
  fs::remove(dir_ / "log");
  // Another program, on a connection of its own, is the first to notify the new service.
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  ASSERT_NE(address, nullptr) << error->message;
  GDBusConnection* other = g_dbus_connection_new_for_address_sync(
      address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  ASSERT_NE(other, nullptr) << error->message;
  const gchar* no_actions[] = {nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      other, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
      "Notify",
      g_variant_new("(susss^asa{sv}i)", "other-app", 0u, "", "Other app message 2", "", no_actions, nullptr, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  ASSERT_NE(reply, nullptr) << error->message;
  guint32 other_id = 0;
  g_variant_get(reply, "(u)", &other_id);
  g_variant_unref(reply);
  ASSERT_EQ(other_id, 1u) << "the other program holds the id the launcher was given before";

  ASSERT_EQ(shown(update), std::nullopt);
  ASSERT_EQ(shown(update), std::nullopt);  // and the service that gave the new id is remembered
  auto got = recorded(3);
  g_object_unref(other);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0]["summary"], "Other app message 2");
  EXPECT_EQ(got[1]["summary"], "Brisel update available");
  EXPECT_EQ(got[1]["replaces_id"], 0) << "a notification of its own, not the other program's";
  EXPECT_NE(got[1]["id"], 1);
  EXPECT_EQ(got[2]["replaces_id"], got[1]["id"]);
  EXPECT_EQ(got[2]["id"], got[1]["id"]);
}

}  // namespace
}  // namespace corvane
