// The command table through handle_invoke: names, decoding order, answers, and
// the rate check's place after decoding.
#include "src/app/dispatch.h"

#include <limits>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/fake_app.h"
#include "src/account/auth_state.h"
#include "src/bridges/bridge_ops.h"
#include "src/app/rate_limit.h"

namespace corvane {
namespace {

using testing::FakeApp;
using testing::RecordingReply;

class DispatchTest : public ::testing::Test {
 protected:
  DispatchTest() {
    // No notification service: notify_update_available must still answer null.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvane-test-bus", 1);
    app.states().manage(std::make_shared<AuthState>());
    app.states().manage(std::make_shared<SessionState>());
    app.states().manage(rate);
    app.states().manage(std::make_shared<BridgeOpsState>());
    rate->now = [] { return RateLimitState::Instant{} + std::chrono::hours(1); };  // one frozen second
  }

  // Dispatches one call and waits for its answer; checks it was answered once.
  RecordingReply::Answer invoke(const std::string& name, const std::string& args, bool bytes = false) {
    std::shared_ptr<RecordingReply> reply;
    auto call = app.call(name, args, &reply);
    call.bytes_payload = bytes;
    if (bytes) call.args_json.clear();
    EXPECT_TRUE(handle_invoke(std::move(call))) << name;
    auto answer = reply->wait();
    EXPECT_EQ(reply->deliveries(), 1) << name;
    return answer;
  }

  FakeApp app;
  std::shared_ptr<RateLimitState> rate = std::make_shared<RateLimitState>();
};

// The answer's text keeps the members in the order the result declares them.
TEST_F(DispatchTest, AnswersKeepTheDeclaredMemberOrder) {
  auto probe = invoke("corvane_health_probe", R"({"port":1})");
  ASSERT_TRUE(probe.ok) << probe.payload;
  EXPECT_THAT(probe.payload, ::testing::MatchesRegex(R"(\{"reachable":false,"latencyMs":[0-9]+,"listener":"none"\})"));

  set_session(app.state<SessionState>(), SessionView{"tok", std::numeric_limits<std::int64_t>::max(),
                                                     {"u1", "a@b.c", true, "2024-01-01"}});
  auto session = invoke("get_session", "{}");
  ASSERT_TRUE(session.ok) << session.payload;
  EXPECT_EQ(session.payload,
            R"({"access_token":"tok","expires_at":9223372036854775807,"user":{"id":"u1","email":"a@b.c","email_verified":true,"created_at":"2024-01-01"}})");
}

TEST_F(DispatchTest, NamesOutsideTheTableAreDeclinedAndNothingRuns) {
  const std::string names[] = {"", "x", std::string(30, 'a'), "get_sessioN", "Get_session", "get_session ",
                               "is_installe", "notify_update_availablee", "plugin:event|listen", std::string("sign_out\0x", 10)};
  for (const auto& name : names) {
    std::shared_ptr<RecordingReply> reply;
    EXPECT_FALSE(handle_invoke(app.call(name, "{}", &reply))) << name;
    EXPECT_FALSE(reply->peek().has_value()) << name;
  }
  EXPECT_TRUE(rate->calls.empty());
}

TEST_F(DispatchTest, EveryCommandDecodesItsFirstArgumentFirst) {
  // A bytes payload fails at the first argument of each command, main-thread
  // and task commands alike; no body runs.
  const std::pair<const char*, const char*> first_keys[] = {
      {"is_installed", "bundleId"},        {"download_artifact", "url"},      {"cancel_download", "url"},
      {"verify_checksum", "path"},
      {"run_installer", "path"},           {"run_uninstaller", "bundleId"},   {"sideload_import", "bundlePath"},
      {"fetch_text", "url"},               {"open_external_url", "url"},      {"open_product_url", "url"},
      {"restart_bridge", "port"},          {"tail_bridge_log", "port"},       {"corvane_health_probe", "port"},
      {"notify_update_available", "product"}, {"export_diagnostics", "payloadJson"},
      {"start_relay", "redirectAfter"},    {"complete_relay", "token"},
  };
  for (auto [name, key] : first_keys) {
    auto answer = invoke(name, "", /*bytes=*/true);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload, std::string("invalid args `") + key + "` for command `" + name + "`: command " + name +
                                  " expected a value for key " + key + " but the IPC call used a bytes payload");
  }
  EXPECT_TRUE(rate->calls.empty());
}

TEST_F(DispatchTest, DecodingFollowsTableOrderAndStopsAtTheFirstBadArgument) {
  struct Row {
    const char* name;
    const char* args;
    const char* want;
  };
  const Row rows[] = {
      {"download_artifact", R"({"url":"u","expectedSize":1.5})",
       "invalid args `expectedSize` for command `download_artifact`: invalid type: floating point `1.5`, expected u64"},
      {"download_artifact", R"({"url":"u"})",
       "invalid args `expectedSize` for command `download_artifact`: command download_artifact missing required key "
       "expectedSize"},
      {"download_artifact", R"({"url":"u","expectedSize":1})",
       "invalid args `filename` for command `download_artifact`: command download_artifact missing required key "
       "filename"},
      {"download_artifact", R"({"url":"u","expectedSize":1,"filename":"f","proxy":["http","h"]})",
       "invalid args `proxy` for command `download_artifact`: invalid length 2, expected struct ProxyConfig with 3 "
       "elements"},
      {"restart_bridge", R"({"port":70000})",
       "invalid args `port` for command `restart_bridge`: invalid value: integer `70000`, expected u16"},
      {"restart_bridge", R"({"port":"5100"})",
       "invalid args `port` for command `restart_bridge`: invalid type: string \"5100\", expected u16"},
      {"tail_bridge_log", R"({"port":70000,"lines":-1})",
       "invalid args `port` for command `tail_bridge_log`: invalid value: integer `70000`, expected u16"},
      {"tail_bridge_log", R"({"port":5100,"lines":-1})",
       "invalid args `lines` for command `tail_bridge_log`: invalid value: integer `-1`, expected usize"},
      {"verify_checksum", R"({"path":"/tmp/x"})",
       "invalid args `expectedSha256` for command `verify_checksum`: command verify_checksum missing required key "
       "expectedSha256"},
      {"fetch_text", R"({"url":"https://x","proxy":{"scheme":"http","host":"h","host":"i","port":1}})",
       "invalid args `proxy` for command `fetch_text`: duplicate field `host`"},
      {"notify_update_available", R"({"product":"Brisel","version":2})",
       "invalid args `version` for command `notify_update_available`: invalid type: integer `2`, expected a string"},
      {"complete_relay", R"([])",
       "invalid args `token` for command `complete_relay`: command complete_relay missing required key token"},
      {"start_relay", R"({"redirectAfter":{}})",
       "invalid args `redirectAfter` for command `start_relay`: invalid type: map, expected a string"},
  };
  for (const auto& row : rows) {
    auto answer = invoke(row.name, row.args);
    EXPECT_FALSE(answer.ok) << row.args;
    EXPECT_EQ(answer.payload, row.want);
  }
  EXPECT_TRUE(rate->calls.empty()) << "a call with a bad argument reached the rate check";
}

TEST_F(DispatchTest, ResultsAnswerAsJsonValues) {
  auto installed = invoke("is_installed", R"({"bundleId":"not.a.maker.id"})");
  ASSERT_TRUE(installed.ok);
  EXPECT_EQ(installed.value(), "unknown");
  // A body without a value answers null (no notification service here: still null).
  auto notified = invoke("notify_update_available", R"({"product":"Brisel","version":"2.4.0"})");
  ASSERT_TRUE(notified.ok);
  EXPECT_TRUE(notified.value().is_null());
}

TEST_F(DispatchTest, BadArgumentCallsDoNotUseUpTheBudget) {
  for (int i = 0; i < 5; ++i) ASSERT_FALSE(invoke("is_installed", R"({"bundleId":5})").ok);
  for (int i = 0; i < 10; ++i) {
    auto answer = invoke("is_installed", R"({"bundleId":"x"})");
    ASSERT_TRUE(answer.ok) << "call " << i + 1 << ": " << answer.payload;
  }
  auto eleventh = invoke("is_installed", R"({"bundleId":"x"})");
  EXPECT_FALSE(eleventh.ok);
  EXPECT_EQ(eleventh.payload, "rate-limited: max 10 calls/sec for `is_installed`");
}

TEST_F(DispatchTest, EleventhGetSessionWithinASecondIsRefused) {
  for (int i = 0; i < 10; ++i) {
    EXPECT_NE(invoke("get_session", "{}").payload, "rate-limited: max 10 calls/sec for `get_session`") << i;
  }
  auto eleventh = invoke("get_session", "{}");
  EXPECT_FALSE(eleventh.ok);
  EXPECT_EQ(eleventh.payload, "rate-limited: max 10 calls/sec for `get_session`");
  // Another command's budget is untouched.
  EXPECT_TRUE(invoke("is_installed", R"({"bundleId":"x"})").ok);
}

// The sign-in screen's note names the account site start_relay opens, and its
// alert the last failure, until the next press.
TEST_F(DispatchTest, SignInStatusNamesTheAccountSiteAndTheLastFailureUntilTheNextStart) {
  struct Row {
    const char* account_url;
    const char* want_host;
  };
  const Row rows[] = {
      {"http://127.0.0.1:8123/", R"("127.0.0.1:8123")"},
      {"https://Account.Example:443/base", R"("account.example")"},
      {"not a url", "null"},
  };
  for (const Row& row : rows) {
    setenv("CORVANE_ACCOUNT_URL", row.account_url, 1);
    auto status = invoke("get_sign_in_status", "{}");
    ASSERT_TRUE(status.ok) << status.payload;
    EXPECT_EQ(status.payload, std::string(R"({"accountHost":)") + row.want_host + R"(,"failure":null})");
  }

  set_auth_status(app, CloudAuthStatus::error("Authentication failed: Sign-in link expired"));
  EXPECT_EQ(invoke("get_sign_in_status", "{}").payload,
            R"({"accountHost":null,"failure":"Authentication failed: Sign-in link expired"})");
  // The next press forgets it, even one that fails before the browser opens.
  auto started = invoke("start_relay", R"({"redirectAfter":null})");
  EXPECT_FALSE(started.ok);
  EXPECT_EQ(invoke("get_sign_in_status", "{}").payload, R"({"accountHost":null,"failure":null})");

  // A session that ends while signed in is the same kind of failure; a sign-in is not one.
  set_auth_status(app, CloudAuthStatus::error("Session expired \u2014 sign in again"));
  EXPECT_EQ(invoke("get_sign_in_status", "{}").value()["failure"], "Session expired \u2014 sign in again");
  set_auth_status(app, CloudAuthStatus::connected("a@b.c", "relay", 1));
  EXPECT_TRUE(invoke("get_sign_in_status", "{}").value()["failure"].is_null());
  unsetenv("CORVANE_ACCOUNT_URL");
}

// A body that throws (here the rate check's clock) ends as an error answer of
// its own call, on the main thread, in a task and in a lane alike; the
// program goes on, and so does the lane: its next call is served.
TEST_F(DispatchTest, ABodyThatThrowsAnswersItsCallWithTheReason) {
  const char* kNoFile = R"({"path":"/nonexistent/corvane-test","expectedSha256":"00"})";
  rate->now = []() -> RateLimitState::Instant { throw std::runtime_error("the clock broke"); };
  const std::pair<const char*, const char*> calls[] = {
      {"is_installed", R"({"bundleId":"x"})"},      // main thread
      {"fetch_text", R"({"url":"https://x"})"},     // task
      {"verify_checksum", kNoFile},                 // lane
      {"verify_checksum", kNoFile},
  };
  for (auto [name, args] : calls) {
    auto answer = invoke(name, args);
    EXPECT_FALSE(answer.ok) << name;
    EXPECT_EQ(answer.payload, std::string("command `") + name + "` failed: the clock broke");
  }
  rate->now = [] { return RateLimitState::Instant{} + std::chrono::hours(1); };
  auto served = invoke("verify_checksum", kNoFile);
  EXPECT_FALSE(served.ok);
  EXPECT_EQ(served.payload.find("command `"), std::string::npos) << served.payload;
  EXPECT_NE(served.payload.find("integrity check"), std::string::npos) << served.payload;
}

}  // namespace
}  // namespace corvane
