// The redeem at the stand-in account site: the texts of every failure, what
// is stored, and the two entry points (deep link and complete_relay).
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include "fakes/auth_fixture.h"
#include "fakes/standin_server.h"
#include "src/app/commands.h"
#include "src/account/redeem.h"
#include "src/account/relay.h"
#include "src/account/session.h"

namespace corvane {
namespace {

using testing::kNow;
using testing::ScopedEnv;
using testing::wait_until;

const char kRoute[] = "/api/auth/relay/redeem";

// Builds the body of a successful redeem reply. The tests expect the session user id to come from
// the token's `sub` ("user-9") and not from `user.id`, and `email_verified` to read true although
// this body says false. `supabase_url` is kept as given, even when empty.
std::string success_body(std::int64_t expires_at, const std::string& supabase_url = "http://127.0.0.1:9") {
  return nlohmann::json{{"ok", true},
                        {"value",
                         {{"access_token", testing::make_jwt(R"({"sub":"user-9"})")},
                          {"refresh_token", "rt-9"},
                          {"expires_at", expires_at},
                          {"user", {{"id", "ignored"}, {"email", "bo@example.com"}, {"email_verified", false}, {"created_at", "x"}}},
                          {"supabase_url", supabase_url},
                          {"supabase_publishable_key", "pk-9"}}}}
      .dump();
}

// A loopback port with nothing listening on it.
int closed_port() {
  // Binding with a zeroed `sin_port` lets the kernel pick a free loopback port. `getsockname`
  // reads that port back, and closing the socket leaves nothing listening on it.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

class Redeem : public testing::AuthFixture {
 protected:
  void SetUp() override {
    AuthFixture::SetUp();
    // Clears replies and recorded requests left by the previous test, so that `requests()` counts
    // only this test's traffic.
    site_.reset();
    account_ = std::make_unique<ScopedEnv>("CORVANE_ACCOUNT_URL", site_.base());
    // Short exchange limits make the stalled reply in `TransportFailures` fail within seconds.
    // `TearDown` sets them back with `{}`.
    set_exchange_limits({std::chrono::seconds(5), std::chrono::seconds(3)});
  }
  void TearDown() override {
    set_exchange_limits({});
    // An armed sign-in left over would let callbacks in the next test be redeemed.
    pending_sign_in::cancel();
    AuthFixture::TearDown();
  }
  // The server lives in a function-local static that is created before any fixture is constructed.
  // That is what lets `site_` bind a reference to it when the fixture is built.
  static void SetUpTestSuite() { site_ptr() = std::make_unique<testing::StandinServer>("account_site.mjs"); }
  static void TearDownTestSuite() { site_ptr().reset(); }
  static std::unique_ptr<testing::StandinServer>& site_ptr() {
    static std::unique_ptr<testing::StandinServer> s;
    return s;
  }
  testing::StandinServer& site_ = *site_ptr();
  std::unique_ptr<ScopedEnv> account_;
};

// A reply that is not ok and has no error yields "redeem returned status" plus the status line.
// The site's own message wins whatever the status. A 1 MiB message is refused as too large, while
// a 100 000-character one is read, so the body bound lies between those sizes. A message is quoted
// by its first 128 characters plus an ellipsis.
TEST_F(Redeem, FailureTexts) {
  struct Case {
    const char* what;
    nlohmann::json reply;
    std::string text;
  } cases[] = {
      {"ok false without error", {{"status", 200}, {"body", R"({"ok":false})"}}, "redeem returned status 200 OK"},
      {"unknown status", {{"status", 599}, {"body", R"({"ok":false})"}}, "redeem returned status 599 <unknown status code>"},
      {"site's message whatever the status",
       {{"status", 401}, {"body", R"({"ok":false,"error":{"code":"c","message":"Link expired"}})"}}, "Link expired"},
      {"empty message", {{"status", 400}, {"body", R"({"ok":false,"error":{"code":"c","message":""}})"}}, ""},
      {"html error page", {{"status", 502}, {"body", "<html><body>Bad Gateway</body></html>"}, {"headers", {{"content-type", "text/html"}}}},
       "redeem parse failed: error decoding response body"},
      {"missing value", {{"status", 200}, {"body", R"({"ok":true,"value":null})"}}, "redeem response missing value"},
      {"wrong types", {{"status", 200}, {"body", R"({"ok":true,"value":{"access_token":1}})"}},
       "redeem parse failed: error decoding response body"},
      {"empty body", {{"status", 200}, {"body", ""}}, "redeem parse failed: error decoding response body"},
      {"truncated body", {{"status", 200}, {"body", success_body(kNow + 100)}, {"cut_after", 40}},
       "redeem parse failed: request or response body error"},
      // The records are small: a body past the bound is refused, not read whole.
      {"huge body", {{"status", 200}, {"body", std::string(6 << 20, ' ') + "x"}},
       "redeem parse failed: response body too large"},
      {"huge message", {{"status", 401}, {"body", R"({"ok":false,"error":{"code":"c","message":")" + std::string(1 << 20, 'm') + R"("}})"}},
       "redeem parse failed: response body too large"},
      {"long message, quoted by its start",
       {{"status", 401}, {"body", R"({"ok":false,"error":{"code":"c","message":")" + std::string(100000, 'm') + R"("}})"}},
       std::string(128, 'm') + "\u2026"},
  };
  // Each case starts from a reset site so that no earlier reply lingers.
  for (const auto& c : cases) {
    site_.reset();
    site_.reply(kRoute, c.reply);
    auto got = redeem_at_account_site("tok");
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error(), c.text) << c.what;
  }
  EXPECT_FALSE(stored_text());  // nothing was stored by any of them
}

// An empty base fails while building the request, before anything is sent. A closed port and a
// stalled reply both give "error sending request for url (…)" with the full address.
TEST_F(Redeem, TransportFailures) {
  {
    ScopedEnv empty("CORVANE_ACCOUNT_URL", "");
    auto got = redeem_at_account_site("tok");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "redeem request failed: builder error");
  }
  {
    std::string base = "http://127.0.0.1:" + std::to_string(closed_port());
    ScopedEnv closed("CORVANE_ACCOUNT_URL", base);
    auto got = redeem_at_account_site("tok");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "redeem request failed: error sending request for url (" + base + "/api/auth/relay/redeem)");
  }
  site_.reset();
  site_.reply(kRoute, {{"stall", true}});
  auto stalled = redeem_at_account_site("tok");
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error(), "redeem request failed: error sending request for url (" + site_.base() + kRoute + ")");
  // Only the stalled request reached the site. The closed-port attempt went elsewhere, and the
  // empty base sent nothing.
  EXPECT_EQ(site_.requests().size(), 1u);  // the empty base sent nothing
}

// The HTTP status is ignored when the body says ok: a 500 with a good body still succeeds. An
// expiry already in the past and an empty `supabase_url` are stored unchanged, and the provider is
// recorded as "relay".
TEST_F(Redeem, StoresTheRecordAsTheSiteGaveIt) {
  site_.reply(kRoute, {{"status", 500}, {"body", success_body(kNow - 50, "")}});
  auto got = redeem_at_account_site("to\"ken");
  ASSERT_TRUE(got) << got.error();
  OAuthTokens want{testing::make_jwt(R"({"sub":"user-9"})"), "rt-9", kNow - 50, "bo@example.com", "relay", "", "pk-9"};
  EXPECT_EQ(*got, want);
  EXPECT_EQ(stored(), want);

  auto reqs = site_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["method"], "POST");
  EXPECT_EQ(reqs[0]["target"], kRoute);
  // The quote in the token must arrive JSON-escaped. The request carries neither an authorization
  // header nor an apikey header.
  EXPECT_EQ(reqs[0]["body"], R"({"token":"to\"ken"})");
  EXPECT_EQ(reqs[0]["headers"]["content-type"], "application/json");
  EXPECT_FALSE(reqs[0]["headers"].contains("authorization"));
  EXPECT_FALSE(reqs[0]["headers"].contains("apikey"));
}

// When the keychain refuses the write, the redeem reports the store error and the earlier record
// is left untouched.
TEST_F(Redeem, KeychainRefusalKeepsWhatWasThere) {
  put_record(testing::sample_tokens(kNow + 100));
  keychain->fail_set = true;
  site_.reply(kRoute, {{"status", 200}, {"body", success_body(kNow + 100)}});
  auto got = redeem_at_account_site("tok");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "keychain store failed: Store failed: write refused");
  EXPECT_EQ(stored(), testing::sample_tokens(kNow + 100));
}

// `cloud-auth-changed` comes before `session-changed`. The window gets "show" and then "focus",
// and the token from the URL is what gets posted.
TEST_F(Redeem, DeepLinkSignInUpdatesEverythingInOrderAndShowsTheWindow) {
  site_.reply(kRoute, {{"status", 200}, {"body", success_body(kNow + 3600)}});
  pending_sign_in::arm();
  on_deep_link_urls(app, R"(["corvane://auth/callback?token=abc"])");
  // Deep-link handling runs asynchronously, so the test waits for both events.
  ASSERT_TRUE(wait_until([&] { return app.events().size() >= 2; }));

  EXPECT_EQ(app.event_names(), (std::vector<std::string>{"cloud-auth-changed", "session-changed"}));
  EXPECT_EQ(app.events()[0].payload,
            nlohmann::json::parse(R"({"type":"Connected","email":"bo@example.com","provider":"relay","expires_at":)" +
                                  std::to_string(kNow + 3600) + "}"));
  EXPECT_EQ(status(), CloudAuthStatus::connected("bo@example.com", "relay", kNow + 3600));
  ASSERT_TRUE(sess().copy());
  EXPECT_EQ(sess().copy()->user, (SessionUser{"user-9", "bo@example.com", true, ""}));
  EXPECT_EQ(stored()->provider, "relay");
  EXPECT_TRUE(wait_until([&] { return app.main->taken().size() == 2; }));
  EXPECT_EQ(app.main->taken(), (std::vector<std::string>{"show", "focus"}));
  EXPECT_EQ(site_.requests()[0]["body"], R"({"token":"abc"})");
}

// With no main window, sign-in still completes and no window action is taken.
TEST_F(Redeem, DeepLinkWithoutWindowStillSignsIn) {
  app.has_main = false;
  site_.reply(kRoute, {{"status", 200}, {"body", success_body(kNow + 3600)}});
  pending_sign_in::arm();
  on_deep_link_urls(app, R"(["corvane://auth/callback?token=abc"])");
  ASSERT_TRUE(wait_until([&] { return app.events().size() >= 2; }));
  EXPECT_EQ(status(), CloudAuthStatus::connected("bo@example.com", "relay", kNow + 3600));
  EXPECT_TRUE(app.main->taken().empty());
}

// A failed redeem emits a single Error event prefixed "Authentication failed: ". The stored
// record, the session and the window all stay as they were.
TEST_F(Redeem, FailedDeepLinkSignInOnlyReportsTheError) {
  auto before = testing::sample_tokens(kNow + 100);
  put_record(before);
  set_session(sess(), session_from_tokens(before));
  site_.reply(kRoute, {{"status", 200}, {"body", R"({"ok":false})"}});
  pending_sign_in::arm();
  on_deep_link_urls(app, R"(["corvane://auth/callback?token=abc"])");
  ASSERT_TRUE(wait_until([&] { return !app.events().empty(); }));

  EXPECT_EQ(app.events()[0].payload,
            nlohmann::json::parse(R"({"type":"Error","message":"Authentication failed: redeem returned status 200 OK"})"));
  EXPECT_EQ(app.events().size(), 1u);
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(sess().copy(), session_from_tokens(before));
  EXPECT_TRUE(app.main->taken().empty());
}

// A callback with no pending sign-in is dropped without a request. A sign-in aged exactly
// `kPendingSignInLifetime` counts as expired.
TEST_F(Redeem, CallbacksWithoutAPendingSignInAreIgnored) {
  site_.reply(kRoute, {{"status", 200}, {"body", success_body(kNow + 3600)}});
  on_deep_link_urls(app, R"(["corvane://auth/callback?token=unasked"])");
  // An expired sign-in is not pending either.
  auto t = std::chrono::steady_clock::now();
  pending_sign_in::set_clock([&t] { return t; });
  pending_sign_in::arm();
  t += kPendingSignInLifetime;
  on_deep_link_urls(app, R"(["corvane://auth/callback?token=too-late"])");
  pending_sign_in::set_clock(nullptr);

  // The one armed sign-in is redeemed once, by its first callback.
  pending_sign_in::arm();
  on_deep_link_urls(app, R"(["corvane://auth/callback?token=asked"])");
  on_deep_link_urls(app, R"(["corvane://auth/callback?token=again"])");
  // The two events come from the one successful redeem. Only "asked" reached the site, which shows
  // that "again" found nothing pending.
  ASSERT_TRUE(wait_until([&] { return app.events().size() >= 2; }));
  auto reqs = site_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["body"], R"({"token":"asked"})");
}

// `complete_relay` returns a view whose user is built like the session user: id from the token,
// `email_verified` true and an empty `created_at`. Unlike the deep link, it leaves the window
// alone.
TEST_F(Redeem, CompleteRelayReturnsTheViewAndSignsIn) {
  site_.reply(kRoute, {{"status", 200}, {"body", success_body(kNow + 3600)}});
  pending_sign_in::arm();
  auto got = complete_relay(app, rate(), sess(), "tok");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["user"].dump(), R"({"id":"user-9","email":"bo@example.com","email_verified":true,"created_at":""})");
  EXPECT_EQ((*got)["expires_at"], kNow + 3600);
  EXPECT_EQ(app.event_names(), (std::vector<std::string>{"cloud-auth-changed", "session-changed"}));
  EXPECT_EQ(sess().copy(), session_from_tokens(*stored()));
  EXPECT_TRUE(app.main->taken().empty());
}

// The site's message is returned as the error, and no event is emitted.
TEST_F(Redeem, CompleteRelayFailuresChangeNothing) {
  site_.reply(kRoute, {{"status", 401}, {"body", R"({"ok":false,"error":{"code":"c","message":"Nope"}})"}});
  pending_sign_in::arm();
  auto got = complete_relay(app, rate(), sess(), "tok");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Nope");
  EXPECT_TRUE(app.events().empty());

  auto fixed = RateLimitState::Clock::now();
  rate().now = [fixed] { return fixed; };
  // With the clock frozen, ten calls fill the limit of 10 per second, so the next call is refused.
  for (int i = 0; i < 10; ++i) (void)check_rate_limit(rate(), "complete_relay");
  // Resetting here makes the empty `requests()` below prove that the refused call sent nothing.
  site_.reset();
  pending_sign_in::arm();
  auto refused = complete_relay(app, rate(), sess(), "tok");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "rate-limited: max 10 calls/sec for `complete_relay`");
  EXPECT_TRUE(site_.requests().empty());
  EXPECT_EQ(status(), CloudAuthStatus::disconnected());
}

// `complete_relay` uses the same single-use pending sign-in as deep links. A sign-in used by
// either path cannot be redeemed again by the other.
TEST_F(Redeem, CompleteRelayPassesTheSameGateAsTheDeepLink) {
  site_.reply(kRoute, {{"status", 200}, {"body", success_body(kNow + 3600)}});
  // Nothing pending: refused before anything is sent.
  auto got = complete_relay(app, rate(), sess(), "pushed-in");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), kNoPendingSignIn);
  EXPECT_TRUE(site_.requests().empty());
  EXPECT_TRUE(app.events().empty());
  EXPECT_FALSE(stored_text());

  // An expired sign-in is not pending either.
  auto t = std::chrono::steady_clock::now();
  pending_sign_in::set_clock([&t] { return t; });
  pending_sign_in::arm();
  t += kPendingSignInLifetime;
  EXPECT_FALSE(complete_relay(app, rate(), sess(), "too-late"));
  pending_sign_in::set_clock(nullptr);
  EXPECT_TRUE(site_.requests().empty());

  // A pending sign-in is used up by the first completion: neither a second
  // completion nor a later deep link redeems anything.
  pending_sign_in::arm();
  ASSERT_TRUE(complete_relay(app, rate(), sess(), "asked"));
  EXPECT_FALSE(complete_relay(app, rate(), sess(), "again"));
  on_deep_link_urls(app, R"(["corvane://auth/callback?token=late-link"])");
  // Waiting for the runtime to go idle ensures that any work from the late deep link has finished
  // before the requests are counted.
  EXPECT_TRUE(runtime::wait_idle(std::chrono::seconds(30)));
  auto reqs = site_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["body"], R"({"token":"asked"})");
}

}  // namespace
}  // namespace corvane
