// Common ground of the sign-in tests: an App with the managed state objects,
// an in-memory token keychain, and a wall clock the test sets.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "build_config.h"
#include "fakes/fake_app.h"
#include "fakes/memory_keychain.h"
#include "lib/base64.h"
#include "platform/keychain.h"
#include "src/account/auth.h"
#include "src/account/auth_state.h"
#include "src/app/commands.h"
#include "src/app/rate_limit.h"
#include "lib/runtime.h"
#include "src/app/tray.h"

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

// Waits for `condition` with a generous limit; false when it never held.
inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Sets or unsets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class AuthFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    app.states().manage(std::make_shared<AuthState>());
    app.states().manage(std::make_shared<SessionState>());
    app.states().manage(std::make_shared<RateLimitState>());
    platform::set_token_keychain(keychain);
    set_sign_out_marker({});  // no sign-out of an earlier test stands
    forget_restore_wait();
    set_unix_clock([this] { return now.load(); });
    // The machine's proxy settings must not reach the loopback stand-ins.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      proxies_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
  }
  void TearDown() override {
    // A task a test started (a redeem after its events, say) must not outlive the fixture it uses.
    EXPECT_TRUE(runtime::wait_idle(std::chrono::seconds(60))) << "a task was still running";
    platform::set_token_keychain(nullptr);
    set_sign_out_marker({});
    forget_restore_wait();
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
  // "signed in", "signed out", or "" while no path has touched the tray item.
  std::string tray_state() {
    std::string tooltip;
    app.run_on_main_and_wait([&] { tooltip = tray->tooltip; });
    if (tooltip == tray_tooltip(true)) return "signed in";
    if (tooltip == tray_tooltip(false)) return "signed out";
    return tooltip;
  }
  SessionState& sess() { return app.state<SessionState>(); }
  RateLimitState& rate() { return app.state<RateLimitState>(); }

  FakeApp app;
  std::shared_ptr<RecordingTrayItem> tray = [this] {
    auto item = std::make_shared<RecordingTrayItem>();
    item->id_ = std::string(kTrayItemId);
    app.tray_host.items[item->id_] = item;
    return item;
  }();
  std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
  std::atomic<std::int64_t> now{kNow};

 private:
  std::vector<std::unique_ptr<ScopedEnv>> proxies_;
};

}  // namespace corvane::testing
