// The refresh loop's checks with an injected clock, against the stand-in
// authentication service, and the timer chain with a short interval.
#include <gtest/gtest.h>

#include <thread>

#include "fakes/auth_service_fixture.h"
#include "src/app/commands.h"
#include "src/account/session.h"
#include "lib/runtime.h"
#include "src/account/token_refresh.h"

namespace corvane {
namespace {

using testing::kNow;
using testing::wait_until;

const char kRoute[] = "/auth/v1/token";
const std::string kExpired = "{\"type\":\"Error\",\"message\":\"Session expired \u2014 sign in again\"}";

class RefreshLoopTest : public testing::AuthServiceFixture {
 protected:
  void check() { run_refresh_check(app, 300); }
};

TEST_F(RefreshLoopTest, RefreshesOnlyWithThreeHundredSecondsOrLessLeft) {
  check();  // no record: nothing
  put_record(record(kNow + 301));
  check();
  EXPECT_TRUE(service_.requests().empty());
  EXPECT_TRUE(app.events().empty());

  put_record(record(kNow + 300));
  check();
  ASSERT_EQ(service_.requests().size(), 1u);
  EXPECT_EQ(stored()->expires_at, kNow + 3600);
  EXPECT_EQ(app.event_names(), (std::vector<std::string>{"cloud-auth-changed", "session-changed"}));
  EXPECT_EQ(status(), CloudAuthStatus::connected("ada@example.com", "relay", kNow + 3600));
  EXPECT_EQ(sess().copy(), session_from_tokens(*stored()));
  EXPECT_EQ(tray_state(), "");  // a successful refresh leaves the tray alone
}

TEST_F(RefreshLoopTest, FailuresBeforeExpiryChangeNothing) {
  for (nlohmann::json reply : {nlohmann::json{{"status", 500}, {"body", "{}"}}, nlohmann::json{{"status", 401}, {"body", "{}"}},
                               nlohmann::json{{"status", 200}, {"body", "[]"}}, nlohmann::json{{"stall", true}}}) {
    service_.reset();
    service_.reply(kRoute, reply);
    put_record(record(kNow + 200));
    check();
    EXPECT_EQ(service_.requests().size(), 1u) << reply;
  }
  EXPECT_TRUE(app.events().empty());
  EXPECT_EQ(stored(), record(kNow + 200));
  EXPECT_EQ(tray_state(), "");
}

TEST_F(RefreshLoopTest, AtExpiryTheSessionEndsButTheRecordStays) {
  service_.reply(kRoute, {{"status", 503}, {"body", "down"}});
  put_record(record(kNow));
  ASSERT_TRUE(get_session(rate(), sess()));
  set_session(sess(), session_from_tokens(record(kNow + 5)));
  check();

  EXPECT_EQ(app.event_names(), (std::vector<std::string>{"cloud-auth-changed", "session-changed"}));
  EXPECT_EQ(app.events()[0].payload, nlohmann::json::parse(kExpired));
  EXPECT_FALSE(sess().copy());
  EXPECT_EQ(tray_state(), "signed out");
  EXPECT_EQ(stored(), record(kNow));
  EXPECT_TRUE(get_session(rate(), sess())->is_null());

  // Each later failing check repeats the expiry; a success signs in again and
  // leaves the tray signed out.
  check();
  EXPECT_EQ(app.events().size(), 4u);
  service_.reset();
  tray->tooltip.clear();
  check();
  EXPECT_EQ(app.events().back().name, "session-changed");
  EXPECT_EQ(status(), CloudAuthStatus::connected("ada@example.com", "relay", kNow + 3600));
  EXPECT_EQ(tray_state(), "");
}

TEST_F(RefreshLoopTest, SignOutDuringARefreshWins) {
  put_record(record(kNow + 10));
  service_.reply(kRoute, {{"status", 200}, {"delay_ms", 1500}, {"body", R"({"access_token":"a","refresh_token":"r"})"}});
  std::thread loop_check([&] { check(); });
  ASSERT_TRUE(wait_until([&] { return service_.requests().size() == 1; }));
  perform_sign_out(app, sess());
  loop_check.join();
  EXPECT_TRUE(wait_until([&] { return !stored_text(); }));
  EXPECT_EQ(status(), CloudAuthStatus::disconnected());
  EXPECT_EQ(app.event_names(), (std::vector<std::string>{"cloud-auth-changed", "session-changed"}));
}

TEST_F(RefreshLoopTest, TheTimerChainChecksAfterEachInterval) {
  put_record(record(kNow + 100));
  auto loop = start_refresh_loop(app, {std::chrono::milliseconds(20), 300});
  ASSERT_TRUE(wait_until([&] { return app.events().size() >= 2; }));
  // The renewed record has an hour left: later checks leave it alone.
  now += 3600 - 299;
  ASSERT_TRUE(wait_until([&] { return service_.requests().size() >= 2; }));
  loop->stop();
  auto after_stop = service_.requests().size();
  EXPECT_GE(after_stop, 2u);
  EXPECT_EQ(status().value.index(), 2u);  // Connected
}

// The check waits on the keychain and the network as a task of the runtime,
// never inside a handler of the timer pool: with the keychain held, a task is
// running (and the timer pool stays free).
TEST_F(RefreshLoopTest, TheCheckRunsAsATaskNotOnTheTimerPool) {
  put_record(record(kNow + 100));
  keychain->hold();
  auto loop = start_refresh_loop(app, {std::chrono::milliseconds(20), 300});
  ASSERT_TRUE(wait_until([&] { return keychain->waiting() == 1; }));
  EXPECT_FALSE(runtime::wait_idle(std::chrono::milliseconds(50)));
  keychain->release();
  loop->stop();
}

TEST_F(RefreshLoopTest, ALockedKeyringSkipsTheCycleWithoutAPrompt) {
  put_record(record(kNow + 100));
  keychain->lock();
  check();
  check();
  EXPECT_EQ(keychain->prompts(), 0);
  EXPECT_TRUE(service_.requests().empty());
  EXPECT_TRUE(app.events().empty());
  // Unlocked, the next cycle refreshes as usual.
  keychain->unlock();
  check();
  EXPECT_EQ(service_.requests().size(), 1u);
  EXPECT_EQ(keychain->prompts(), 0);
}

TEST(RefreshLoopInterval, ATestMayShortenIt) {
  struct Case {
    std::optional<std::string> value;
    std::chrono::milliseconds interval;
  } cases[] = {
      {std::nullopt, std::chrono::seconds(60)},
      {"1500", std::chrono::milliseconds(1500)},
      {"100", std::chrono::milliseconds(100)},
      {"99", std::chrono::seconds(60)},  // no busy loop
      {"", std::chrono::seconds(60)},
      {"-200", std::chrono::seconds(60)},
      {"2e3", std::chrono::seconds(60)},
      {"1500 ", std::chrono::seconds(60)},
      {"99999999999999999999", std::chrono::seconds(60)},
  };
  for (const auto& c : cases) {
    testing::ScopedEnv env("CORVANE_TEST_REFRESH_INTERVAL_MS", c.value);
    EXPECT_EQ(refresh_loop_settings().interval, c.interval) << c.value.value_or("(unset)");
    EXPECT_EQ(refresh_loop_settings().threshold_seconds, 300);
  }
}

}  // namespace
}  // namespace corvane
