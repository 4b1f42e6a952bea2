// The token refresh against the stand-in authentication service.
#include <gtest/gtest.h>

#include <thread>

#include "fakes/auth_service_fixture.h"
#include "src/app/commands.h"
#include "src/account/token_refresh.h"

namespace corvane {
namespace {

using testing::kNow;
using testing::ScopedEnv;
using testing::wait_until;

const char kRoute[] = "/auth/v1/token";
const char kTarget[] = "/auth/v1/token?grant_type=refresh_token";

class TokenRefresh : public testing::AuthServiceFixture {
 protected:
  TokenRefresh() : AuthServiceFixture(std::chrono::seconds(3)) {}
  // Every test refreshes a record built from kNow - 10, and calls to this helper are compared with
  // one another and with stored(), so it must give an equal record each time.
  OAuthTokens record() { return AuthServiceFixture::record(kNow - 10); }
  // These three variables are unset for every test, so the address and key come from the record
  // unless a test sets them in a scope of its own.
  ScopedEnv url_{"NEXT_PUBLIC_SUPABASE_URL", std::nullopt};
  ScopedEnv key_{"NEXT_PUBLIC_SUPABASE_PUBLISHABLE_KEY", std::nullopt};
  ScopedEnv anon_{"NEXT_PUBLIC_SUPABASE_ANON_KEY", std::nullopt};
};

TEST_F(TokenRefresh, StoresTheRenewedRecordAndSendsExactlyTheRequest) {
  service_.reply(kRoute, {{"status", 200},
                          {"body", R"({"access_token":"new-at","refresh_token":"new-rt","expires_in":1800,"user":{}})"}});
  auto got = refresh_stored_tokens(record());
  ASSERT_TRUE(got) << got.error().text;
  // The renewed record keeps the old record's email, relay, address and key; only the tokens
  // change, and expires_at is kNow plus the reply's expires_in of 1800.
  OAuthTokens want{"new-at", "new-rt", kNow + 1800, "ada@example.com", "relay", service_.base(), "pk"};
  EXPECT_EQ(*got, want);
  EXPECT_EQ(stored(), want);

  // Exactly one request is sent: the key travels as apikey, no authorization header goes with it,
  // and the body holds only the old refresh token.
  auto reqs = service_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["method"], "POST");
  EXPECT_EQ(reqs[0]["target"], kTarget);
  EXPECT_EQ(reqs[0]["headers"]["apikey"], "pk");
  EXPECT_EQ(reqs[0]["headers"]["content-type"], "application/json");
  EXPECT_FALSE(reqs[0]["headers"].contains("authorization"));
  EXPECT_EQ(reqs[0]["body"], R"({"refresh_token":"refresh-1"})");
}

TEST_F(TokenRefresh, LifetimeOfTheReply) {
  // The table shows how expires_at is read. A missing, fractional, exponent, string, null or
  // too-large-for-64-bit value gives the default kNow + 3600. A negative value gives a time in the
  // past. INT64_MAX gives INT64_MAX rather than wrapping. Of two expires_in members, the last one
  // counts.
  struct Case {
    const char* expires_in;  // member text, or "" for none
    std::int64_t expires_at;
  } cases[] = {
      {"", kNow + 3600},
      {R"(,"expires_in":-5)", kNow - 5},
      {R"(,"expires_in":0)", kNow},
      {R"(,"expires_in":7200.5)", kNow + 3600},
      {R"(,"expires_in":7.2e3)", kNow + 3600},
      {R"(,"expires_in":"7200")", kNow + 3600},
      {R"(,"expires_in":null)", kNow + 3600},
      {R"(,"expires_in":18446744073709551615)", kNow + 3600},
      {R"(,"expires_in":9223372036854775807)", INT64_MAX},
      {R"(,"expires_in":10,"expires_in":20)", kNow + 20},
  };
  for (const auto& c : cases) {
    // Resetting clears the previous case's reply and requests, so each case sees only its own
    // exchange.
    service_.reset();
    service_.reply(kRoute, {{"status", 200}, {"body", std::string(R"({"access_token":"a","refresh_token":"r")") + c.expires_in + "}"}});
    auto got = refresh_stored_tokens(record());
    ASSERT_TRUE(got) << c.expires_in << ": " << got.error().text;
    EXPECT_EQ(got->expires_at, c.expires_at) << c.expires_in;
  }
}

// definite() is true in this table only for the 400 and 401 statuses. Server errors and malformed,
// partial or oversized 200 replies are errors that may pass.
TEST_F(TokenRefresh, FailuresAndWhetherTheyAreDefinite) {
  using K = RefreshError::Kind;
  struct Case {
    const char* what;
    nlohmann::json reply;
    std::string text;
    K kind;
    bool definite;
  } cases[] = {
      {"401", {{"status", 401}, {"body", R"({"error":"invalid_grant"})"}}, "Refresh returned status 401 Unauthorized", K::Status, true},
      {"400", {{"status", 400}, {"body", "{}"}}, "Refresh returned status 400 Bad Request", K::Status, true},
      {"500", {{"status", 500}, {"body", "{}"}}, "Refresh returned status 500 Internal Server Error", K::Status, false},
      {"503 html", {{"status", 503}, {"body", "<html/>"}}, "Refresh returned status 503 Service Unavailable", K::Status, false},
      {"array", {{"status", 200}, {"body", "[1,2]"}}, "No access_token in refresh response", K::Reply, false},
      {"no refresh token", {{"status", 200}, {"body", R"({"access_token":"a"})"}}, "No refresh_token in refresh response", K::Reply, false},
      {"numeric token", {{"status", 200}, {"body", R"({"access_token":1,"refresh_token":"r"})"}}, "No access_token in refresh response", K::Reply, false},
      {"html page", {{"status", 200}, {"body", "<html>portal</html>"}},
       "Failed to parse refresh response: error decoding response body", K::Reply, false},
      {"two documents", {{"status", 200}, {"body", R"({"access_token":"a","refresh_token":"r"}{})"}},
       "Failed to parse refresh response: error decoding response body", K::Reply, false},
      {"truncated", {{"status", 200}, {"body", R"({"access_token":"a","refresh_token":"r"})"}, {"cut_after", 10}},
       "Failed to parse refresh response: request or response body error", K::Reply, false},
      {"huge", {{"status", 200}, {"body", R"({"access_token":")" + std::string(1 << 20, 'a') + R"(","refresh_token":"r"})"}},
       "Failed to parse refresh response: response body too large", K::Reply, false},
  };
  // The record is stored once before the loop, so the check after it shows that none of the
  // failures overwrote it.
  put_record(record());
  for (const auto& c : cases) {
    service_.reset();
    service_.reply(kRoute, c.reply);
    auto got = refresh_stored_tokens(record());
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().text, c.text) << c.what;
    EXPECT_EQ(got.error().kind, c.kind) << c.what;
    EXPECT_EQ(got.error().definite(), c.definite) << c.what;
  }
  EXPECT_EQ(stored(), record());  // every failure leaves the record as it was
}

// The stalled reply never arrives, so the refresh ends as a Request error whose text names the
// full address, and that error is not definite.
TEST_F(TokenRefresh, StalledOrUnreachableServiceIsAPassingFailure) {
  service_.reply(kRoute, {{"stall", true}});
  auto stalled = refresh_stored_tokens(record());
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().text, "Refresh request failed: error sending request for url (" + service_.base() + kTarget + ")");
  EXPECT_EQ(stalled.error().kind, RefreshError::Kind::Request);
  EXPECT_FALSE(stalled.error().definite());
}

// The record has neither an address nor a key here, so each value must come from the environment.
// Without both, the error is a definite configuration error.
TEST_F(TokenRefresh, AddressAndKeySources) {
  auto r = record();
  r.supabase_url = "";
  r.supabase_publishable_key.reset();
  auto missing = refresh_stored_tokens(r);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "Auth refresh configuration missing; sign in again");
  EXPECT_TRUE(missing.error().definite());

  {
    ScopedEnv url("NEXT_PUBLIC_SUPABASE_URL", service_.base());
    auto no_key = refresh_stored_tokens(r);
    ASSERT_FALSE(no_key);
    EXPECT_EQ(no_key.error().text, "Auth refresh configuration missing; sign in again");

    // The anon key is enough when no publishable key is set, and the key that was used is written
    // into the stored record.
    ScopedEnv anon("NEXT_PUBLIC_SUPABASE_ANON_KEY", "anon-key");
    auto got = refresh_stored_tokens(r);
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(got->supabase_url, service_.base());
    EXPECT_EQ(got->supabase_publishable_key, "anon-key");
    EXPECT_EQ(stored()->supabase_publishable_key, "anon-key");

    // With both keys set, the publishable key is the one sent as apikey.
    ScopedEnv key("NEXT_PUBLIC_SUPABASE_PUBLISHABLE_KEY", "publishable");
    ASSERT_TRUE(refresh_stored_tokens(r));
    EXPECT_EQ(service_.requests().back()["headers"]["apikey"], "publishable");
  }
  {
    // An empty address with a key present gets past the configuration check but fails when the
    // request is built.
    ScopedEnv empty("NEXT_PUBLIC_SUPABASE_URL", "");
    ScopedEnv key("NEXT_PUBLIC_SUPABASE_PUBLISHABLE_KEY", "k");
    auto got = refresh_stored_tokens(r);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, "Refresh request failed: builder error");
  }
  service_.reset();
  // The trailing slash in the record's address is kept, so the target begins with two slashes, and
  // the route is registered that way to match.
  service_.reply(std::string("/") + kRoute, {{"status", 200}, {"body", R"({"access_token":"a","refresh_token":"r"})"}});
  auto slash = record();
  slash.supabase_url = service_.base() + "/";
  ASSERT_TRUE(refresh_stored_tokens(slash));
  EXPECT_EQ(service_.requests()[0]["target"], std::string("/") + kTarget);
}

// A key with a control character fails as a builder error before any request is made, while a tab
// is allowed through.
TEST_F(TokenRefresh, HeaderValuesWithControlCharactersAreRefusedBeforeSending) {
  for (const char* key : {"bad\x01key", "bad\nkey", "bad\x7fkey", "bad\rkey"}) {
    auto r = record();
    r.supabase_publishable_key = key;
    auto got = refresh_stored_tokens(r);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, "Refresh request failed: builder error");
  }
  auto tab = record();
  tab.supabase_publishable_key = "with\ttab";
  EXPECT_TRUE(refresh_stored_tokens(tab));
  EXPECT_EQ(service_.requests().size(), 1u);  // only the one with a tab was sent
}

TEST_F(TokenRefresh, KeychainRefusal) {
  keychain->fail_set = true;
  auto got = refresh_stored_tokens(record());
  ASSERT_FALSE(got);
  // The keychain's own error text is wrapped inside the refresh's message.
  EXPECT_EQ(got.error().text, "Failed to store refreshed tokens: Store failed: write refused");
}

TEST_F(TokenRefresh, SignOutDuringTheRefreshWins) {
  put_record(record());
  service_.reply(kRoute, {{"status", 200}, {"delay_ms", 1500}, {"body", R"({"access_token":"a","refresh_token":"r"})"}});
  // std::expected needs a starting value here; an empty error serves as a placeholder until the
  // thread assigns the real result.
  std::expected<OAuthTokens, RefreshError> result = std::unexpected(RefreshError{});
  // The epoch is read before the sign-out, so the refresh carries the epoch that the sign-out then
  // supersedes.
  const auto epoch = signin_epoch();
  std::thread refresher([&] { result = refresh_stored_tokens(record(), epoch); });
  // Waiting for the request to arrive, inside the reply's 1500 ms delay, makes sure the sign-out
  // lands while the refresh is in flight.
  ASSERT_TRUE(wait_until([&] { return service_.requests().size() == 1; }));
  perform_sign_out(app, sess());
  refresher.join();
  ASSERT_FALSE(result);
  // The refresh does not write its reply, and the stored record ends up removed rather than
  // replaced.
  EXPECT_EQ(result.error().kind, RefreshError::Kind::Superseded);
  EXPECT_TRUE(wait_until([&] { return !stored_text(); }));
}

}  // namespace
}  // namespace corvane
