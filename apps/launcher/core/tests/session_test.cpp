// get_session, sign_out and the shared sign-out.
#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/auth_fixture.h"
#include "src/app/commands.h"
#include "src/app/dispatch.h"
#include "src/app/tray.h"
#include "src/bridges/bridge_ops.h"
#include "src/account/session.h"
#include "src/account/token_refresh.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::AuthFixture;
using testing::kNow;
using testing::sample_tokens;

class Session : public AuthFixture {
 protected:
  void SetUp() override {
    AuthFixture::SetUp();
    char tmpl[] = "/tmp/corvane-session-XXXXXX";
    marker_dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override {
    AuthFixture::TearDown();
    fs::remove_all(marker_dir_);
  }
  fs::path marker_dir_;
};

TEST_F(Session, AnswersFromTheStoredRecordAndCachesIt) {
  put_record(sample_tokens(kNow + 100));
  auto got = get_session(rate(), sess());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->dump(), R"({"access_token":")" + sample_tokens(0).access_token +
                             R"(","expires_at":1800000100,"user":{"id":"user-1","email":"ada@example.com","email_verified":true,"created_at":""}})");
  ASSERT_TRUE(sess().copy());
  EXPECT_EQ(session_view_json(*sess().copy()), *got);

  // While the cache is valid the keychain is not read.
  keychain->fail_get = true;
  EXPECT_EQ(*get_session(rate(), sess()), *got);
  EXPECT_TRUE(app.events().empty());
}

TEST_F(Session, NullForEveryUnusableRecordAndTheCacheIsCleared) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
  } cases[] = {
      {"no record", [] {}},
      {"expired record", [this] { put_record(sample_tokens(kNow - 1)); }},
      {"expires now", [this] { put_record(sample_tokens(kNow)); }},
      {"unreadable record", [this] { keychain->put_raw(build::kApplicationId, kTokenAccount, "{"); }},
      {"refusing keychain", [this] { put_record(sample_tokens(kNow + 100)); keychain->fail_get = true; }},
  };
  for (const auto& c : cases) {
    keychain->fail_get = false;
    (void)keychain->remove(build::kApplicationId, kTokenAccount);
    set_session(sess(), SessionView{"stale", kNow, {}});  // expires now: not answered
    c.arrange();
    auto got = get_session(rate(), sess());
    ASSERT_TRUE(got) << c.what;
    EXPECT_TRUE(got->is_null()) << c.what;
    EXPECT_FALSE(sess().copy()) << c.what;
  }
  // An expired record stays in the keychain.
  keychain->fail_get = false;
  put_record(sample_tokens(kNow - 1));
  (void)get_session(rate(), sess());
  EXPECT_TRUE(stored_text());
  EXPECT_TRUE(app.events().empty());
  EXPECT_EQ(status(), CloudAuthStatus::disconnected());
}

TEST_F(Session, AnAccessTokenWithoutUsableSubjectStillGivesASession) {
  auto t = sample_tokens(kNow + 100);
  t.access_token = "not-a-jwt";
  t.user_email.reset();
  put_record(t);
  auto got = get_session(rate(), sess());
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["user"]["id"], "");
  EXPECT_EQ((*got)["user"]["email"], "");
  EXPECT_EQ((*got)["user"]["email_verified"], true);
}

TEST_F(Session, TheEleventhCallWithinOneSecondIsRefused) {
  auto fixed = RateLimitState::Clock::now();
  rate().now = [fixed] { return fixed; };
  put_record(sample_tokens(kNow + 100));
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(get_session(rate(), sess()));
  clear_session(sess());
  auto refused = get_session(rate(), sess());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "rate-limited: max 10 calls/sec for `get_session`");
  EXPECT_FALSE(sess().copy());  // nothing changed
}

TEST_F(Session, SignOutClearsDeletesAndTellsThePagesTwiceInARow) {
  put_record(sample_tokens(kNow + 100));
  ASSERT_TRUE(get_session(rate(), sess()));
  app.state<AuthState>().replace(CloudAuthStatus::connected("a", "relay", 1));

  ASSERT_TRUE(sign_out(app, rate(), sess()));
  ASSERT_TRUE(sign_out(app, rate(), sess()));  // the second delete fails quietly

  EXPECT_TRUE(testing::wait_until([&] { return !stored_text(); }));
  EXPECT_FALSE(sess().copy());
  EXPECT_EQ(status(), CloudAuthStatus::disconnected());
  auto events = app.events();
  ASSERT_EQ(events.size(), 4u);
  for (int i : {0, 2}) {
    EXPECT_EQ(events[i].name, "cloud-auth-changed");
    EXPECT_EQ(events[i].payload, nlohmann::json::parse(R"({"type":"Disconnected"})"));
  }
  for (int i : {1, 3}) {
    EXPECT_EQ(events[i].name, "session-changed");
    EXPECT_TRUE(events[i].payload.is_null());
  }
  EXPECT_TRUE(get_session(rate(), sess())->is_null());
}

TEST_F(Session, SignOutGoesOnWhenTheKeychainRefuses) {
  put_record(sample_tokens(kNow + 100));
  keychain->fail_remove = true;
  perform_sign_out(app, sess());
  EXPECT_EQ(status(), CloudAuthStatus::disconnected());
  EXPECT_EQ(app.event_names(), (std::vector<std::string>{"cloud-auth-changed", "session-changed"}));
}

TEST_F(Session, RefusedSignOutChangesNothing) {
  auto fixed = RateLimitState::Clock::now();
  rate().now = [fixed] { return fixed; };
  put_record(sample_tokens(kNow + 100));
  for (int i = 0; i < 10; ++i) (void)check_rate_limit(rate(), "sign_out");
  auto refused = sign_out(app, rate(), sess());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "rate-limited: max 10 calls/sec for `sign_out`");
  EXPECT_TRUE(stored_text());
  EXPECT_TRUE(app.events().empty());
}

// The main loop never waits on the keychain: while it is held (an unlock
// prompt stays open), get_session and sign_out return to the loop at once and
// answer when the keychain does; a valid cached session answers at once.
TEST_F(Session, TheMainLoopNeverWaitsOnAHeldKeychain) {
  app.states().manage(std::make_shared<BridgeOpsState>());
  put_record(sample_tokens(kNow + 100));
  keychain->hold();
  auto call = [&](const char* name) {
    std::shared_ptr<testing::RecordingReply> reply;
    EXPECT_TRUE(handle_invoke(app.call(name, "{}", &reply)));  // returned: the loop goes on
    return reply;
  };
  auto session = call("get_session");
  ASSERT_TRUE(testing::wait_until([&] { return keychain->waiting() == 1; }));
  EXPECT_FALSE(session->peek());
  keychain->release();
  auto answer = session->wait();
  ASSERT_TRUE(answer.ok) << answer.payload;
  EXPECT_EQ(answer.value()["access_token"], sample_tokens(0).access_token);

  keychain->hold();
  auto cached = call("get_session");
  ASSERT_TRUE(cached->peek()) << "the cached session needs no keychain";
  EXPECT_EQ(cached->peek()->payload, answer.payload);

  // Sign-out answers while the keychain is still held; the record goes once it lets go.
  auto signed_out = call("sign_out");
  EXPECT_TRUE(signed_out->wait().ok);
  EXPECT_EQ(status(), CloudAuthStatus::disconnected());
  ASSERT_TRUE(testing::wait_until([&] { return keychain->waiting() == 1; }));
  EXPECT_TRUE(stored_text());
  keychain->release();
  EXPECT_TRUE(testing::wait_until([&] { return !stored_text(); }));
}

// A sign-out wins over every session read made before it ended: the read
// that an unlock prompt held answers null and caches nothing, and a read made
// while the sign-out stands answers null at once, without reading.
TEST_F(Session, SignOutWinsOverReadsUnderWay) {
  app.states().manage(std::make_shared<BridgeOpsState>());
  put_record(sample_tokens(kNow + 100));
  keychain->hold();
  std::shared_ptr<testing::RecordingReply> before, during, signed_out;
  ASSERT_TRUE(handle_invoke(app.call("get_session", "{}", &before)));
  ASSERT_TRUE(testing::wait_until([&] { return keychain->waiting() == 1; }));
  ASSERT_TRUE(handle_invoke(app.call("sign_out", "{}", &signed_out)));
  EXPECT_TRUE(signed_out->wait().ok);
  ASSERT_TRUE(handle_invoke(app.call("get_session", "{}", &during)));
  ASSERT_TRUE(during->peek());
  EXPECT_EQ(during->peek()->payload, "null");
  keychain->release();

  EXPECT_EQ(before->wait().payload, "null");
  EXPECT_TRUE(testing::wait_until([&] { return !stored_text(); }));
  EXPECT_FALSE(sess().copy());
  EXPECT_EQ(keychain->reads(), 1);
  EXPECT_TRUE(get_session(rate(), sess())->is_null());
  EXPECT_EQ(status(), CloudAuthStatus::disconnected());
}

// A sign-out the keychain refused (a locked keyring whose prompt was
// dismissed) stands: no read serves the record, each one deletes it instead,
// until the keychain lets it go; a restart still knows, and a new sign-in
// ends it.
TEST_F(Session, ASignOutStandsUntilTheRecordIsGone) {
  const fs::path marker = marker_dir_ / "signed-out";
  set_sign_out_marker(marker);
  put_record(sample_tokens(kNow + 100));
  keychain->fail_remove = true;
  ASSERT_TRUE(sign_out(app, rate(), sess()));
  EXPECT_TRUE(fs::exists(marker));
  ASSERT_TRUE(runtime::wait_idle(std::chrono::seconds(60)));
  EXPECT_TRUE(stored_text());  // refused
  EXPECT_TRUE(sign_out_pending());

  // Neither the pages, the restore at start-up nor the refresh loop read it, also after a restart.
  set_sign_out_marker(marker);
  for (const char* path : {"get_session", "restore", "refresh check"}) {
    if (path == std::string("get_session")) EXPECT_TRUE(get_session(rate(), sess())->is_null());
    else if (path == std::string("restore")) restore_session_at_startup(app);
    else run_refresh_check(app, 300);
    ASSERT_TRUE(runtime::wait_idle(std::chrono::seconds(60)));
    EXPECT_EQ(keychain->reads(), 0) << path;
    EXPECT_EQ(status(), CloudAuthStatus::disconnected()) << path;
    EXPECT_FALSE(sess().copy()) << path;
  }
  EXPECT_EQ(app.event_names(), (std::vector<std::string>{"cloud-auth-changed", "session-changed"}));

  // The keychain allows it now: the next read deletes the record and the sign-out has done its work.
  keychain->fail_remove = false;
  EXPECT_TRUE(get_session(rate(), sess())->is_null());
  ASSERT_TRUE(testing::wait_until([&] { return !stored_text() && !sign_out_pending(); }));
  EXPECT_FALSE(fs::exists(marker));
  set_sign_out_marker(marker);
  EXPECT_FALSE(sign_out_pending());
  EXPECT_EQ(keychain->reads(), 0);

  // A new sign-in ends a standing sign-out, and its record is served.
  put_record(sample_tokens(kNow + 100));
  keychain->fail_remove = true;
  perform_sign_out(app, sess());
  auto next = sample_tokens(kNow + 200);
  next.access_token = testing::make_jwt(R"({"sub":"user-2"})");
  ASSERT_TRUE(store_tokens_new_epoch(next));
  EXPECT_FALSE(sign_out_pending());
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_EQ(get_session(rate(), sess())->at("access_token"), next.access_token);
}

// A sign-out cannot come between a path's epoch check and its "connected":
// it waits for the change under way and has the last word.
TEST_F(Session, NoConnectedStatusFollowsASignOut) {
  put_record(sample_tokens(kNow + 100));
  const auto epoch = signin_epoch();
  std::promise<void> entered, go_on;
  auto proceed = go_on.get_future().share();
  std::thread restore([&] {
    (void)change_in_signin_epoch(epoch, [&] {
      entered.set_value();
      proceed.wait();
      set_auth_status(app, connected_status(sample_tokens(kNow + 100)));
      refresh_tray(app, true);
    });
  });
  entered.get_future().wait();
  std::thread signing_out([&] { perform_sign_out(app, sess()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // room for a sign-out that did not wait
  go_on.set_value();
  restore.join();
  signing_out.join();
  EXPECT_EQ(status(), CloudAuthStatus::disconnected());
  EXPECT_EQ(tray_state(), "signed out");
  EXPECT_EQ(app.events().back().name, "session-changed");
  EXPECT_EQ(app.events()[app.events().size() - 2].payload, nlohmann::json::parse(R"({"type":"Disconnected"})"));
  EXPECT_FALSE(change_in_signin_epoch(epoch, [] {}));
}

// Calls made while a keychain read is under way (the pages' queries and the
// restore at start-up) share it: one read, one answer for all.
TEST_F(Session, ReadsMadeWhileOneIsUnderWayShareIt) {
  app.states().manage(std::make_shared<BridgeOpsState>());
  put_record(sample_tokens(kNow + 100));
  keychain->hold();
  runtime::spawn([this] { restore_session_at_startup(app); });
  ASSERT_TRUE(testing::wait_until([&] { return keychain->waiting() == 1; }));
  std::vector<std::shared_ptr<testing::RecordingReply>> replies(8);
  for (auto& r : replies) ASSERT_TRUE(handle_invoke(app.call("get_session", "{}", &r)));
  for (auto& r : replies) EXPECT_FALSE(r->peek());
  keychain->release();

  for (auto& r : replies) {
    auto answer = r->wait();
    ASSERT_TRUE(answer.ok) << answer.payload;
    EXPECT_EQ(answer.value()["access_token"], sample_tokens(0).access_token);
  }
  ASSERT_TRUE(runtime::wait_idle(std::chrono::seconds(60)));
  EXPECT_EQ(keychain->reads(), 1);
  EXPECT_EQ(status(), CloudAuthStatus::connected("ada@example.com", "relay", kNow + 100));

  // A dismissed prompt (the read fails) answers null to every call that shared it.
  clear_session(sess());
  keychain->fail_get = true;
  keychain->hold();
  ASSERT_TRUE(handle_invoke(app.call("get_session", "{}", &replies[0])));
  ASSERT_TRUE(testing::wait_until([&] { return keychain->waiting() == 1; }));
  ASSERT_TRUE(handle_invoke(app.call("get_session", "{}", &replies[1])));
  keychain->release();
  EXPECT_EQ(replies[0]->wait().payload, "null");
  EXPECT_EQ(replies[1]->wait().payload, "null");
  EXPECT_EQ(keychain->reads(), 2);
}

// A read of an earlier sign-in epoch is not shared: a call made after a new
// sign-in reads the new record, and the overtaken read caches nothing.
TEST_F(Session, AReadOfAnEarlierEpochIsNotShared) {
  app.states().manage(std::make_shared<BridgeOpsState>());
  put_record(sample_tokens(kNow + 100));
  keychain->hold();
  std::shared_ptr<testing::RecordingReply> old_read, new_read;
  ASSERT_TRUE(handle_invoke(app.call("get_session", "{}", &old_read)));
  ASSERT_TRUE(testing::wait_until([&] { return keychain->waiting() == 1; }));
  const auto epoch = signin_epoch();
  auto next = sample_tokens(kNow + 200);
  next.access_token = testing::make_jwt(R"({"sub":"user-2"})");
  std::thread sign_in([&] { ASSERT_TRUE(store_tokens_new_epoch(next)); });
  ASSERT_TRUE(testing::wait_until([&] { return signin_epoch() != epoch; }));
  ASSERT_TRUE(handle_invoke(app.call("get_session", "{}", &new_read)));
  keychain->release();
  sign_in.join();

  EXPECT_EQ(new_read->wait().value()["access_token"], next.access_token);
  // Overtaken: it answers what the cache holds now, never its own record.
  auto overtaken = old_read->wait();
  ASSERT_TRUE(overtaken.ok);
  EXPECT_EQ(overtaken.payload.find(sample_tokens(0).access_token), std::string::npos);
  ASSERT_TRUE(runtime::wait_idle(std::chrono::seconds(60)));
  ASSERT_TRUE(sess().copy());
  EXPECT_EQ(sess().copy()->access_token, next.access_token);
  EXPECT_EQ(keychain->reads(), 2);
}

}  // namespace
}  // namespace corvane
