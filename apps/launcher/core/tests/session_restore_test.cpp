// Session restore at start-up with an injected clock, against the stand-in
// authentication service.
#include <gtest/gtest.h>

#include "fakes/auth_service_fixture.h"
#include "src/app/commands.h"
#include "src/account/session.h"
#include "src/account/token_refresh.h"

namespace corvane {
namespace {

using testing::kNow;

const char kRoute[] = "/auth/v1/token";

class SessionRestore : public testing::AuthServiceFixture {
 protected:
};

TEST_F(SessionRestore, NothingStoredOrUnreadableStaysSignedOut) {
  restore_session_at_startup(app);
  keychain->put_raw(build::kApplicationId, kTokenAccount, R"({"access_token":"a"})");
  restore_session_at_startup(app);
  EXPECT_TRUE(app.events().empty());
  EXPECT_EQ(tray_state(), "");
  EXPECT_TRUE(stored_text());  // the unreadable record stays
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(SessionRestore, AValidRecordSignsInWithoutRefresh) {
  put_record(record(kNow + 1));
  restore_session_at_startup(app);
  EXPECT_EQ(app.event_names(), std::vector<std::string>{"cloud-auth-changed"});
  EXPECT_EQ(status(), CloudAuthStatus::connected("ada@example.com", "relay", kNow + 1));
  EXPECT_EQ(sess().copy(), session_from_tokens(record(kNow + 1)));
  EXPECT_EQ(tray_state(), "signed in");
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(SessionRestore, ProviderIsTheRecordsOrRelay) {
  for (auto [provider, want] : {std::pair<std::optional<std::string>, std::string>{std::nullopt, "relay"},
                                {std::string(""), ""},
                                {std::string("google"), "google"}}) {
    auto r = record(kNow + 100);
    r.provider = provider;
    r.user_email.reset();
    put_record(r);
    restore_session_at_startup(app);
    EXPECT_EQ(status(), CloudAuthStatus::connected("", want, kNow + 100));
  }
}

TEST_F(SessionRestore, AnExpiredRecordIsRefreshedFirst) {
  // A record that expires now takes the refresh path too.
  put_record(record(kNow));
  // The page asks before the renewal: no session yet.
  EXPECT_TRUE(get_session(rate(), sess())->is_null());
  restore_session_at_startup(app);

  ASSERT_EQ(service_.requests().size(), 1u);
  auto renewed = stored();
  ASSERT_TRUE(renewed);
  EXPECT_EQ(renewed->refresh_token.rfind("renewed-", 0), 0u);
  EXPECT_EQ(renewed->expires_at, kNow + 3600);
  EXPECT_EQ(app.event_names(), (std::vector<std::string>{"cloud-auth-changed", "session-changed"}));
  EXPECT_EQ(status(), CloudAuthStatus::connected("ada@example.com", "relay", kNow + 3600));
  EXPECT_EQ(tray_state(), "signed in");
  // Asked again after "cloud-auth-changed", the page gets the session.
  EXPECT_EQ((*get_session(rate(), sess()))["access_token"], renewed->access_token);
}

TEST_F(SessionRestore, AFailedRefreshDeletesOnlyForADefiniteRefusal) {
  struct Case {
    const char* what;
    nlohmann::json reply;  // null: the service is not asked (no configuration)
    bool configured;
    bool kept;
  } cases[] = {
      {"refused (401)", {{"status", 401}, {"body", "{}"}}, true, false},
      {"refused (400)", {{"status", 400}, {"body", "{}"}}, true, false},
      {"no configuration", nullptr, false, false},
      {"server error (500)", {{"status", 500}, {"body", "{}"}}, true, true},
      {"bad gateway page (502)", {{"status", 502}, {"body", "<html/>"}}, true, true},
      {"time-out", {{"stall", true}}, true, true},
      {"unreadable reply", {{"status", 200}, {"body", "<html>captive portal</html>"}}, true, true},
      {"reply without tokens", {{"status", 200}, {"body", R"({"access_token":"a"})"}}, true, true},
  };
  for (const auto& c : cases) {
    service_.reset();
    if (!c.reply.is_null()) service_.reply(kRoute, c.reply);
    auto r = record(kNow - 100);
    if (!c.configured) {
      r.supabase_url.reset();
      r.supabase_publishable_key.reset();
    }
    put_record(r);
    restore_session_at_startup(app);
    EXPECT_EQ(stored_text().has_value(), c.kept) << c.what;
    EXPECT_TRUE(app.events().empty()) << c.what;
    EXPECT_EQ(status(), CloudAuthStatus::disconnected()) << c.what;
    EXPECT_FALSE(sess().copy()) << c.what;
  }
  EXPECT_EQ(tray_state(), "");
}

TEST_F(SessionRestore, NoNetworkKeepsTheRecord) {
  auto r = record(kNow - 100);
  r.supabase_url = "http://127.0.0.1:1";
  put_record(r);
  restore_session_at_startup(app);
  EXPECT_EQ(stored(), r);
  EXPECT_TRUE(app.events().empty());
}

}  // namespace
}  // namespace corvane
