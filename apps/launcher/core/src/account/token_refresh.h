// Token refresh with the hosted authentication service, shared by the
// session restore at start-up and the refresh loop, and the loop itself.
#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "shell/app.h"
#include "src/account/auth.h"

namespace corvane {

struct RefreshError {
  enum class Kind {
    Configuration,  // no usable service address or key
    Request,        // nothing came back: no network, refused connection, time-out
    Status,         // a status outside 200 to 299
    Reply,          // an unreadable reply or one without tokens
    Store,          // the keychain refused the new record
    Superseded,     // a sign-out or a new sign-in came first; nothing was stored
  };
  Kind kind;
  long status = 0;
  std::string text;  // never shown, logged or sent

  // The stored record can no longer be used: the service refused it (4xx) or
  // there is no usable configuration. Anything else may pass.
  bool definite() const {
    return kind == Kind::Configuration || (kind == Kind::Status && status >= 400 && status <= 499);
  }
};

// Renews `stored` and stores the new record, unless the sign-in epoch has
// moved on from `epoch` (then Superseded). Blocks its worker until done.
std::expected<OAuthTokens, RefreshError> refresh_stored_tokens(const OAuthTokens& stored, std::uint64_t epoch);
// With the epoch current at the call.
std::expected<OAuthTokens, RefreshError> refresh_stored_tokens(const OAuthTokens& stored);

struct RefreshLoopSettings {
  std::chrono::milliseconds interval{std::chrono::seconds(60)};
  std::int64_t threshold_seconds = 300;  // refresh when this much or less is left
};

// The loop's settings: the defaults, with the interval a test may shorten
// through CORVANE_TEST_REFRESH_INTERVAL_MS (at least 100 ms).
RefreshLoopSettings refresh_loop_settings();

// One check of the loop: load (never asking to unlock), refresh when due, and
// at expiry report it.
void run_refresh_check(shell::App& app, std::int64_t threshold_seconds);

// A running loop: a timer chain on the runtime, one check after each interval.
class RefreshLoop {
 public:
  virtual ~RefreshLoop() = default;
  // No check starts after stop() returns, and none is still running then.
  virtual void stop() = 0;
};
std::shared_ptr<RefreshLoop> start_refresh_loop(shell::App& app, RefreshLoopSettings settings);

}  // namespace corvane
