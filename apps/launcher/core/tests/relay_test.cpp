// Browser sign-in: the relay start address, start_relay through the system
// opener, the callback URL walk and the pending sign-in.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fakes/auth_fixture.h"
#include "src/app/commands.h"
#include "src/account/relay.h"

namespace corvane {
namespace {

using testing::ScopedEnv;

// The query follows the path: scheme, the form-encoded redirect, then `next`, which the cases
// append.
const std::string kTail = "?scheme=corvane&redirect=corvane%3A%2F%2Fauth%2Fcallback&next=";

TEST(RelayStartAddress, FormEncodedAndPlacedByTheUrlRules) {
  struct Case {
    std::string base, next;
    std::string want;  // the address, or the error text
    // When `ok` is false, `want` holds the expected error text.
    bool ok = true;
  } cases[] = {
      {"https://account.example", "/", "https://account.example/auth/relay/start" + kTail + "%2F"},
      {"https://account.example", "/dashboard", "https://account.example/auth/relay/start" + kTail + "%2Fdashboard"},
      {"https://account.example", "", "https://account.example/auth/relay/start" + kTail},
      {"https://account.example", "a b/?=&*-._~\u00e9",
       "https://account.example/auth/relay/start" + kTail + "a+b%2F%3F%3D%26*-._%7E%C3%A9"},
      {"https://account.example/", "/", "https://account.example//auth/relay/start" + kTail + "%2F"},
      {"https://account.example/x", "/", "https://account.example/x/auth/relay/start" + kTail + "%2F"},
      {"https://account.example/?a=1", "/",
       "https://account.example/?a=1/auth/relay/start&scheme=corvane&redirect=corvane%3A%2F%2Fauth%2Fcallback&next=%2F"},
      {"https://account.example#frag", "/", "https://account.example/" + kTail + "%2F#frag/auth/relay/start"},
      {"HTTP://Account.Example:8080", "/", "http://account.example:8080/auth/relay/start" + kTail + "%2F"},
      {"", "/", "Invalid account URL: relative URL without a base", false},
      {"account.example", "/", "Invalid account URL: relative URL without a base", false},
      {"https://", "/", "https://auth/relay/start" + kTail + "%2F"},  // extra slashes are skipped
      {"https://:80", "/", "Invalid account URL: empty host", false},
      {"https://a b", "/", "Invalid account URL: invalid domain character", false},
      {"https://account.example:99999", "/", "Invalid account URL: invalid port number", false},
  };
  for (const auto& c : cases) {
    auto got = relay_start_address(c.base, c.next);
    if (c.ok) {
      ASSERT_TRUE(got) << c.base << ": " << got.error();
      EXPECT_EQ(*got, c.want) << c.base << " " << c.next;
    } else {
      ASSERT_FALSE(got) << c.base;
      EXPECT_EQ(got.error(), c.want);
    }
  }
}

// A value that is set is returned verbatim, even when empty or padded with spaces. An unset value,
// or one that is not valid UTF-8 such as "\xff", falls back to the built-in site.
TEST(AccountBaseUrl, EnvironmentVerbatimElseBuiltIn) {
  {
    ScopedEnv env("CORVANE_ACCOUNT_URL", std::nullopt);
    EXPECT_EQ(account_base_url(), build::kAccountSite);
  }
  {
    ScopedEnv env("CORVANE_ACCOUNT_URL", "");
    EXPECT_EQ(account_base_url(), "");
  }
  {
    ScopedEnv env("CORVANE_ACCOUNT_URL", " http://127.0.0.1:9/ ");
    EXPECT_EQ(account_base_url(), " http://127.0.0.1:9/ ");
  }
  {
    ScopedEnv env("CORVANE_ACCOUNT_URL", "http://\xff");
    EXPECT_EQ(account_base_url(), build::kAccountSite);
  }
}

// The opener is a recording script. Its log is unset at fixture level and enabled per test. The
// account URL ends in "/", which is why the expected addresses contain "//".
class StartRelay : public testing::AuthFixture {
 protected:
  void SetUp() override {
    AuthFixture::SetUp();
    pending_sign_in::cancel();
    // The process id in the directory name keeps concurrent test processes from sharing one log.
    dir_ = std::filesystem::temp_directory_path() / ("corvane-relay-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    log_ = (dir_ / "opener.log").string();
    // Removing the log means `opened()` sees only this test's lines.
    std::filesystem::remove(log_);
  }
  void TearDown() override {
    pending_sign_in::cancel();
    std::filesystem::remove_all(dir_);
    AuthFixture::TearDown();
  }
  std::vector<std::string> opened() {
    std::vector<std::string> lines;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::filesystem::path dir_;
  std::string log_;
  ScopedEnv opener_{"CORVANE_OPENER", std::string(CORVANE_SOURCE_DIR) + "/tools/standin/recording-opener.sh"};
  ScopedEnv opener_log_{"CORVANE_OPENER_LOG", std::nullopt};
  ScopedEnv account_{"CORVANE_ACCOUNT_URL", "https://account.example/"};
};

// No `next` is sent as "/" (`%2F`). A successful start leaves the sign-in armed.
TEST_F(StartRelay, OpensTheStartAddressAndArmsTheSignIn) {
  ScopedEnv log("CORVANE_OPENER_LOG", log_);
  ASSERT_TRUE(start_relay(rate(), std::nullopt));
  ASSERT_TRUE(start_relay(rate(), std::string("/settings")));
  EXPECT_EQ(opened(), (std::vector<std::string>{"https://account.example//auth/relay/start" + kTail + "%2F",
                                                "https://account.example//auth/relay/start" + kTail + "%2Fsettings"}));
  EXPECT_TRUE(pending_sign_in::armed());
}

// A failing opener exit yields an error starting with `Launcher "` and arms nothing. A missing
// opener reports the OS error, and an empty account URL fails to parse.
TEST_F(StartRelay, FailuresOpenNothingOrArmNothing) {
  ScopedEnv log("CORVANE_OPENER_LOG", log_);
  {
    ScopedEnv failing("CORVANE_OPENER_EXIT", "3");
    auto r = start_relay(rate(), std::nullopt);
    ASSERT_FALSE(r);
    // `rfind` at position 0 checks that the error starts with this prefix.
    EXPECT_EQ(r.error().rfind("Failed to open browser: Launcher \"", 0), 0u) << r.error();
    EXPECT_FALSE(pending_sign_in::armed());
  }
  {
    ScopedEnv missing("CORVANE_OPENER", "/nonexistent/opener");
    auto r = start_relay(rate(), std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Failed to open browser: No such file or directory");
  }
  {
    ScopedEnv empty("CORVANE_ACCOUNT_URL", "");
    auto r = start_relay(rate(), std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Invalid account URL: relative URL without a base");
  }
  std::size_t before = opened().size();
  auto fixed = RateLimitState::Clock::now();
  rate().now = [fixed] { return fixed; };
  for (int i = 0; i < 10; ++i) (void)check_rate_limit(rate(), "start_relay");
  auto refused = start_relay(rate(), std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "rate-limited: max 10 calls/sec for `start_relay`");
  // The rate check refuses before the opener runs or the sign-in is armed.
  EXPECT_EQ(opened().size(), before);  // the opener was not started
  EXPECT_FALSE(pending_sign_in::armed());
}

// The payload must be exactly one JSON array of strings, allowing surrounding whitespace. Any
// non-string or unparseable URL voids the whole payload. URLs with another scheme are skipped;
// "corvane" and "corvane-…" match case-insensitively. The first URL with host "auth" and a path
// starting "/callback" decides: if it has no usable token, later URLs are not used. Query names
// and values are form-decoded, invalid UTF-8 becomes U+FFFD, an empty first token yields none, and
// the fragment is ignored.
TEST(CallbackToken, TheWalkAndTheTokenRules) {
  struct Case {
    const char* payload;
    std::optional<std::string> token;
  } cases[] = {
      {R"(["corvane://auth/callback?token=abc"])", "abc"},
      {" \t\n[ \"corvane://auth/callback?token=abc\" ] \r\n", "abc"},
      {"[]", std::nullopt},
      {"not json", std::nullopt},
      {R"({"url":"corvane://auth/callback?token=abc"})", std::nullopt},
      {R"([1])", std::nullopt},
      {R"(["corvane://auth/callback?token=abc"] x)", std::nullopt},
      {R"(["corvane://auth/callback?token=abc")", std::nullopt},
      {R"(["corvane://auth/callback?token=abc","not a url"])", std::nullopt},
      {R"(["corvane://auth/callback?token=abc",2])", std::nullopt},
      {R"(["https://auth/callback?token=bad","corvane://auth/callback?token=good"])", "good"},
      {R"(["corvane://auth/callback","corvane://auth/callback?token=late"])", std::nullopt},
      {R"(["CORVANE://auth/callback?token=t"])", "t"},
      {R"(["corvane://AUTH/callback?token=t"])", std::nullopt},
      {R"(["corvane:auth/callback?token=t"])", std::nullopt},
      {R"(["corvane-brisel://auth/callback?token=t"])", "t"},
      {R"(["corvane-://auth/callback?token=t"])", "t"},
      {R"(["corvanex://auth/callback?token=t"])", std::nullopt},
      {R"(["corvan://auth/callback?token=t"])", std::nullopt},
      {R"(["corvane://auth.example/callback?token=t"])", std::nullopt},
      {R"(["corvane://u:p@auth:99/callback?token=t"])", "t"},
      {R"(["corvane://auth/callbacks?token=t"])", "t"},
      {R"(["corvane://auth/callback/?token=t"])", "t"},
      {R"(["corvane://auth/Callback?token=t"])", std::nullopt},
      {R"(["corvane://auth/?token=t"])", std::nullopt},
      {R"(["corvane://auth?token=t"])", std::nullopt},
      {R"(["corvane://auth/callback?token=&token=x"])", std::nullopt},
      {R"(["corvane://auth/callback?&&flag&other=1&token=t"])", "t"},
      {R"(["corvane://auth/callback?token=a+b%2Bc"])", "a b+c"},
      {R"(["corvane://auth/callback?%74oken=t"])", "t"},
      {R"(["corvane://auth/callback?Token=t"])", std::nullopt},
      {R"(["corvane://auth/callback?token=q#token=f"])", "q"},
      {R"(["corvane://auth/callback#token=f"])", std::nullopt},
      {R"(["corvane://auth/callback?token=%FF"])", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(callback_token(c.payload), c.token) << c.payload;
}

// `take` succeeds once per `arm`. An age of 899 s is still live, while 900 s is expired.
TEST(PendingSignIn, SingleUseWithinItsLifetime) {
  auto t = std::chrono::steady_clock::now();
  pending_sign_in::set_clock([&t] { return t; });
  pending_sign_in::cancel();
  EXPECT_FALSE(pending_sign_in::take());

  pending_sign_in::arm();
  EXPECT_TRUE(pending_sign_in::take());
  EXPECT_FALSE(pending_sign_in::take());

  auto start = t;
  // Each pass re-arms at `start`, then moves the clock forward by `age` before calling `take`.
  for (auto [age, live] : {std::pair{std::chrono::seconds(899), true}, std::pair{std::chrono::seconds(900), false}}) {
    t = start;
    pending_sign_in::arm();
    t = start + age;
    EXPECT_EQ(pending_sign_in::take(), live) << age.count();
  }
  // Clears the injected clock so that it is not used after this test.
  pending_sign_in::set_clock(nullptr);
}

}  // namespace
}  // namespace corvane
