// Common ground of the sign-in tests: an App with the managed state objects,
// an in-memory token keychain, and a wall clock the test sets.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include <gtest/gtest.h>

#include "build_config.h"
#include "fakes/fake_app.h"
#include "fakes/memory_keychain.h"
#include "lib/base64.h"
#include "platform/keychain.h"
#include "src/auth.h"
#include "src/auth_state.h"
#include "src/rate_limit.h"

namespace corvane::testing {

inline constexpr std::int64_t kNow = 1'800'000'000;

// An unsigned JWT whose payload is `payload_json`.
inline std::string make_jwt(const std::string& payload_json) {
  return base64::encode_url_nopad(R"({"alg":"none"})") + "." + base64::encode_url_nopad(payload_json) + ".sig";
}

inline OAuthTokens sample_tokens(std::int64_t expires_at) {
  OAuthTokens t;
  t.access_token = make_jwt(R"({"sub":"user-1"})");
  t.refresh_token = "refresh-1";
  t.expires_at = expires_at;
  t.user_email = "ada@example.com";
  t.provider = "relay";
  return t;
}

class AuthFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    app.states().manage(std::make_shared<AuthState>());
    app.states().manage(std::make_shared<SessionState>());
    app.states().manage(std::make_shared<RateLimitState>());
    platform::set_token_keychain(keychain);
    set_unix_clock([this] { return now.load(); });
  }
  void TearDown() override {
    platform::set_token_keychain(nullptr);
    set_unix_clock(nullptr);
  }

  std::optional<std::string> stored_text() { return keychain->raw(build::kApplicationId, kTokenAccount); }
  void put_record(const OAuthTokens& t) { keychain->put_raw(build::kApplicationId, kTokenAccount, write_oauth_tokens(t)); }
  std::optional<OAuthTokens> stored() {
    auto text = stored_text();
    if (!text) return std::nullopt;
    auto t = read_oauth_tokens(*text);
    if (!t) return std::nullopt;
    return *t;
  }
  CloudAuthStatus status() { return app.state<AuthState>().current(); }
  SessionState& sess() { return app.state<SessionState>(); }
  RateLimitState& rate() { return app.state<RateLimitState>(); }

  FakeApp app;
  std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
  std::atomic<std::int64_t> now{kNow};
};

}  // namespace corvane::testing
