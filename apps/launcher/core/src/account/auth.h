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
// The record, read as read_tokens reads it (shared with a read under way).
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
// token refresh or a keychain read started before either does not write its
// record or its session afterwards. The epoch moves at once, also while an
// unlock prompt holds the keychain; the keychain calls themselves take turns
// in the order they were made, so a read made after a sign-out finds the
// record deleted.
std::uint64_t signin_epoch();
// Runs `write` while the epoch is still `epoch` (it cannot move meanwhile);
// false when it had moved on and nothing ran. `write` must not call the token
// store.
bool in_signin_epoch(std::uint64_t epoch, const std::function<void()>& write);
// Sign-out: moves the epoch on, runs `forget` (the caller clears what it cached
// of the old epoch), then deletes the record.
std::expected<void, TokenStoreError> delete_tokens_new_epoch(const std::function<void()>& forget = {});
// New sign-in: moves the epoch on, then stores the record.
std::expected<void, TokenStoreError> store_tokens_new_epoch(const OAuthTokens& tokens);
// Store/delete only while the epoch is still `epoch`; false when it moved on
// (nothing was written).
std::expected<bool, TokenStoreError> store_tokens_in_epoch(const OAuthTokens& tokens, std::uint64_t epoch);
std::expected<bool, TokenStoreError> delete_tokens_in_epoch(std::uint64_t epoch);

// One read of the stored record and the epoch it was made in.
struct TokenRead {
  std::uint64_t epoch = 0;
  std::expected<OAuthTokens, TokenStoreError> tokens;
};
using TokenReadDone = std::function<void(const TokenRead&)>;
// Reads the record. Calls made while a read of the current epoch is under way
// share that read and its answer, so a locked keyring asks to be unlocked once
// for all of them. `done` runs once: on this thread when this call made the
// read, else on the thread of the call that made it.
void read_tokens_shared(TokenReadDone done);
// Joins a read of the current epoch under way: true when there was one (`done`
// then runs when it ends); false, and `done` untouched, when there was none.
// Never waits.
bool join_tokens_read(TokenReadDone& done);
// read_tokens_shared, waiting for the answer.
TokenRead read_tokens();

}  // namespace corvane
