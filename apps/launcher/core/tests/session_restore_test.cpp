// Session restore at start-up with an injected clock, against the stand-in
// authentication service.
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


// A locked keyring: the restore at start-up is the one read that may ask to
// unlock it. Once its prompt is dismissed, nothing in the background asks
// again, and an unlock by other means finishes what waited for it.
class LockedKeyring : public testing::AuthServiceFixture {
 protected:
  void SetUp() override {
    AuthServiceFixture::SetUp();
    keychain->lock();
  }
  // The restore at start-up, its prompt dismissed.
  void start_dismissed() {
    restore_session_at_startup(app);
    ASSERT_EQ(keychain->prompts(), 1);
    ASSERT_TRUE(restore_waits_for_unlock());
    ASSERT_EQ(status(), CloudAuthStatus::disconnected());
  }
};

TEST_F(LockedKeyring, ADismissedPromptIsNeverRaisedAgainByAnyBackgroundRead) {
  put_record(record(kNow + 100));  // due for a refresh at every check
  start_dismissed();
  for (int cycle = 0; cycle < 3; ++cycle) run_refresh_check(app, 300);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(get_session(rate(), sess())->is_null());
  // The timer chain itself, over many short periods.
  auto loop = start_refresh_loop(app, {std::chrono::milliseconds(5), 300});
  const int reads = keychain->reads();
  ASSERT_TRUE(testing::wait_until([&] { return keychain->reads() >= reads + 5; }));
  loop->stop();

  EXPECT_EQ(keychain->prompts(), 1);
  EXPECT_TRUE(service_.requests().empty());
  EXPECT_TRUE(app.events().empty());
  EXPECT_EQ(tray_state(), "");
  EXPECT_EQ(stored(), record(kNow + 100));
  EXPECT_TRUE(restore_waits_for_unlock());
}

TEST_F(LockedKeyring, AnUnlockWhileRunningRestoresTheSession) {
  struct Case {
    const char* what;
    std::int64_t expires_at;
    bool by_watch;  // the keyring announces it; else the next refresh check finds it
    std::vector<std::string> events;
  } cases[] = {
      {"announced, valid record", kNow + 3600, true, {"cloud-auth-changed"}},
      {"found by the next check, valid record", kNow + 3600, false, {"cloud-auth-changed"}},
      {"announced, expired record (renewed first)", kNow - 10, true, {"cloud-auth-changed", "session-changed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    service_.reset();
    app.clear_events();
    tray->tooltip.clear();
    set_auth_status(app, CloudAuthStatus::disconnected());
    clear_session(sess());
    keychain->lock();
    put_record(record(c.expires_at));
    const int prompts = keychain->prompts();
    restore_session_at_startup(app);
    ASSERT_EQ(keychain->prompts(), prompts + 1);
    app.clear_events();

    auto watch = keychain->watch_locks([&] { resume_after_unlock(app); });
    if (c.by_watch) {
      keychain->unlock();
    } else {
      watch.reset();
      keychain->unlock();
      EXPECT_TRUE(restore_waits_for_unlock());
      run_refresh_check(app, 300);
    }
    EXPECT_FALSE(restore_waits_for_unlock());
    EXPECT_EQ(app.event_names(), c.events);
    EXPECT_EQ(status().value.index(), 2u);  // Connected
    EXPECT_EQ(tray_state(), "signed in");
    ASSERT_TRUE(sess().copy());
    EXPECT_EQ(sess().copy(), session_from_tokens(*stored()));
    EXPECT_EQ(keychain->prompts(), prompts + 1);  // nothing asked again
  }
}

TEST_F(LockedKeyring, ALockChangeThatLeavesItLockedKeepsWaitingQuietly) {
  put_record(record(kNow + 3600));
  start_dismissed();
  resume_after_unlock(app);  // e.g. another collection unlocked
  EXPECT_TRUE(restore_waits_for_unlock());
  EXPECT_EQ(keychain->prompts(), 1);
  EXPECT_TRUE(app.events().empty());
  // A new sign-in (its store may ask: the user acts) makes the waiting restore needless.
  keychain->set_unlock_at_prompt(true);
  ASSERT_TRUE(store_tokens_new_epoch(record(kNow + 7200)));
  set_auth_status(app, connected_status(record(kNow + 7200)));
  app.clear_events();
  resume_after_unlock(app);
  EXPECT_FALSE(restore_waits_for_unlock());
  EXPECT_TRUE(app.events().empty());
}

TEST_F(LockedKeyring, ASignOutLeftPendingIsFinishedWhenTheKeyringIsUnlocked) {
  put_record(record(kNow + 3600));
  start_dismissed();
  perform_sign_out(app, sess());
  ASSERT_TRUE(runtime::wait_idle(std::chrono::seconds(60)));
  // The deletion met the locked keyring and asked nothing; nor does any later background read.
  EXPECT_TRUE(sign_out_pending());
  EXPECT_TRUE(stored_text());
  for (int cycle = 0; cycle < 3; ++cycle) run_refresh_check(app, 300);
  EXPECT_TRUE(get_session(rate(), sess())->is_null());
  ASSERT_TRUE(runtime::wait_idle(std::chrono::seconds(60)));
  EXPECT_EQ(keychain->prompts(), 1);
  EXPECT_TRUE(stored_text());

  app.clear_events();
  auto watch = keychain->watch_locks([&] { resume_after_unlock(app); });
  keychain->unlock();
  ASSERT_TRUE(testing::wait_until([&] { return !sign_out_pending(); }));
  EXPECT_FALSE(stored_text());
  EXPECT_FALSE(restore_waits_for_unlock());
  ASSERT_TRUE(runtime::wait_idle(std::chrono::seconds(60)));
  // The signed-out state stands: the record did not come back as a session.
  EXPECT_TRUE(app.events().empty());
  EXPECT_EQ(status(), CloudAuthStatus::disconnected());
  EXPECT_EQ(keychain->prompts(), 1);
}

// A read that may prompt never settles for a quiet read under way: that one
// answers "locked" without asking, and the user would never be asked.
TEST_F(LockedKeyring, TheRestoreDoesNotShareAQuietReadUnderWay) {
  put_record(record(kNow + 3600));
  keychain->set_unlock_at_prompt(true);
  keychain->hold();
  std::thread background([&] { run_refresh_check(app, 300); });
  ASSERT_TRUE(testing::wait_until([&] { return keychain->waiting() == 1; }));
  std::atomic<bool> started{false};
  std::thread restore([&] {
    started = true;
    restore_session_at_startup(app);
  });
  ASSERT_TRUE(testing::wait_until([&] { return started.load(); }));
  // Time for the restore to meet the quiet read under way (the outcome is
  // right either way; only a restore that joined it would miss the prompt).
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  keychain->release();
  background.join();
  restore.join();
  EXPECT_EQ(keychain->prompts(), 1);
  EXPECT_EQ(status().value.index(), 2u);  // Connected
  EXPECT_FALSE(restore_waits_for_unlock());
}

}  // namespace
}  // namespace corvane
