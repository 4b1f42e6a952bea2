// The stored token record: its JSON form, its strict reader, and the one
// keychain item (service = application identifier, account "oauth_tokens")
// that holds it between runs. The record is never logged or shown.
#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

struct OAuthTokens {
  std::string access_token;
  std::string refresh_token;
  std::int64_t expires_at = 0;  // Unix seconds (UTC)
  std::optional<std::string> user_email;
  std::optional<std::string> provider;
  std::optional<std::string> supabase_url;
  std::optional<std::string> supabase_publishable_key;
  bool operator==(const OAuthTokens&) const = default;
};

struct TokenStoreError {
  enum class Kind { NotFound, Store, Parse };
  Kind kind;
  std::string detail;  // Store: the keychain's text; Parse: the reader's text with its position
  // "No credentials found", "Store failed: {}", "Parse failed: {}"
  std::string text() const;
};

inline constexpr std::string_view kTokenAccount = "oauth_tokens";

// Compact JSON with all seven members in order; absent values as null.
std::string write_oauth_tokens(const OAuthTokens& tokens);
// Strict reader: one object, required and typed members, no repeated member;
// the error text ends in " at line {} column {}".
std::expected<OAuthTokens, std::string> read_oauth_tokens(std::string_view text);

std::expected<void, TokenStoreError> store_tokens(const OAuthTokens& tokens);
std::expected<OAuthTokens, TokenStoreError> load_tokens();
std::expected<void, TokenStoreError> delete_tokens();

// Wall clock in whole Unix seconds (UTC). Tests replace it; null restores the system clock.
std::int64_t unix_now();
void set_unix_clock(std::function<std::int64_t()> clock);

// Limits of the redeem and refresh exchanges, so that a stalled service
// cannot hold a sign-in or the refresh loop forever. Tests shorten them.
struct ExchangeLimits {
  std::chrono::milliseconds connect{std::chrono::seconds(10)};
  std::chrono::milliseconds total{std::chrono::seconds(30)};
};
ExchangeLimits exchange_limits();
void set_exchange_limits(ExchangeLimits limits);

// Sign-in epoch: moves on at every sign-out and every new sign-in, so that a
// token refresh started before either does not write its record afterwards.
std::uint64_t signin_epoch();
// Sign-out: moves the epoch on, then deletes the record.
std::expected<void, TokenStoreError> delete_tokens_new_epoch();
// New sign-in: moves the epoch on, then stores the record.
std::expected<void, TokenStoreError> store_tokens_new_epoch(const OAuthTokens& tokens);
// Store/delete only while the epoch is still `epoch`; false when it moved on
// (nothing was written).
std::expected<bool, TokenStoreError> store_tokens_in_epoch(const OAuthTokens& tokens, std::uint64_t epoch);
std::expected<bool, TokenStoreError> delete_tokens_in_epoch(std::uint64_t epoch);

}  // namespace corvane
