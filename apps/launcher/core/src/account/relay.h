// Browser sign-in: the account site's relay start address, opened in the
// default browser, and the deep-link callback that brings the sign-in token
// back. A callback is redeemed only while a sign-in that start_relay began in
// this run is pending: the sender of a deep link cannot be checked otherwise.
#pragma once
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"

namespace corvane {

inline constexpr std::string_view kLauncherScheme = "corvane";
inline constexpr std::string_view kRelayStartPath = "/auth/relay/start";
inline constexpr std::chrono::minutes kPendingSignInLifetime{15};
// complete_relay's answer when no sign-in started by start_relay is pending.
inline constexpr std::string_view kNoPendingSignIn = "No sign-in is pending; start the sign-in again";

// CORVANE_ACCOUNT_URL when set and UTF-8 (verbatim, even empty), else the
// built-in account site. Read on every call.
std::string account_base_url();

// base + "/auth/relay/start" with the pairs scheme, redirect and next appended
// form-encoded; "Invalid account URL: {}" when that is not an absolute URL.
std::expected<std::string, std::string> relay_start_address(std::string_view base, std::string_view next);

// The token of the first callback URL in a "deep-link://new-url" payload, or
// nothing (unusable payload, no callback URL, no or an empty token).
std::optional<std::string> callback_token(std::string_view payload_json);

// Starts redeem_relay_token as a detached task; returns at once.
void spawn_relay_redeem(shell::App& app, std::string token);

// The pending sign-in. start_relay arms it; the first callback with a token
// within its lifetime takes it.
namespace pending_sign_in {
void arm();
void cancel();
bool take();
bool armed();
// Monotonic clock for tests; null restores steady_clock.
void set_clock(std::function<std::chrono::steady_clock::time_point()> clock);
}  // namespace pending_sign_in

}  // namespace corvane
