// The stored token record: its JSON form, its strict reader, and the one
// keychain item (service = application identifier, account "oauth_tokens")
// that holds it between runs. The record is never logged or shown.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/keychain.h"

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
// The record, read as read_tokens reads it (shared with a read under way); it
// never asks to unlock the keyring.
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
// The most of a reply body read from the account site or the token service:
// their records are small, and a larger body is refused, never held whole.
inline constexpr std::size_t kMaxAccountReplyBytes = 256 * 1024;
void set_exchange_limits(ExchangeLimits limits);

// Sign-in epoch: moves on at every sign-out and every new sign-in, so that a
// token refresh or a keychain read started before either does not write its
// record or its session afterwards. The epoch moves at once, also while an
// unlock prompt holds the keychain; the keychain calls themselves take turns
// in the order they were made.
std::uint64_t signin_epoch();
// Runs `write` while the epoch is still `epoch` (it cannot move meanwhile);
// false when it had moved on and nothing ran. `write` must not call the token
// store.
bool in_signin_epoch(std::uint64_t epoch, const std::function<void()>& write);
// Runs `change` (status, events, tray) if the epoch is still `epoch`, with
// no sign-out able to come between the check and the change; false when the
// epoch had moved on and nothing ran. `change` must not call the token store
// or sign out.
bool change_in_signin_epoch(std::uint64_t epoch, const std::function<void()>& change);

// What the pages and the tray say about the last sign-out or sign-in, when
// the marker file could not do its part.
struct SignOutReport {
  enum class Kind {
    None,
    // The marker could not be written while the record still stands: until
    // the record is deleted, a restart would not know of the sign-out.
    NotFinal,
    // A new sign-in could not end the marker of an earlier sign-out: the next
    // start would sign out again.
    StaleMarker,
  };
  Kind kind = Kind::None;
  std::string reason;  // names the marker and what the system said
  bool operator==(const SignOutReport&) const = default;
};
SignOutReport sign_out_report();

// Sign-out is final. begin_sign_out moves the epoch on, remembers the
// sign-out (in memory and in the marker file, before it returns; a marker
// that cannot be written makes the report NotFinal), then runs `forget`
// (clearing the session, the status, the events and the tray); it never waits
// on the keychain. The sign-out then stands until its record is known to be
// gone: each read made meanwhile deletes the record instead of reading it, and
// gives no record, and each failed deletion tries the marker again. A new
// sign-in that stores its record ends it as well. `report_changed` runs, as a
// task of its own, when the report of this sign-out changes after it returned
// (the record was deleted, or the marker written after all).
void begin_sign_out(const std::function<void()>& forget, std::function<void()> report_changed = {});
bool sign_out_pending();
// One attempt, in its turn at the keychain, to delete the record of a
// standing sign-out (a locked keyring refuses it); nothing when none stands.
std::expected<void, TokenStoreError> finish_sign_out();
// finish_sign_out as a task of its own, unless one is already on its way.
void finish_sign_out_later();
// begin_sign_out, then finish_sign_out waited for.
std::expected<void, TokenStoreError> delete_tokens_new_epoch(const std::function<void()>& forget = {});

// Where a standing sign-out is remembered across runs; read at once, so a
// restart after a sign-out whose record is not yet gone starts signed out.
// Empty: in memory only (the default; the program's setup names the file).
// The file stands unless it holds the text that a sign-in or a finished
// deletion writes when it cannot remove the file; a folder, a FIFO or another
// file that is not a regular one at its name never stands.
void set_sign_out_marker(std::filesystem::path path);
// signed-out in the application's folder of the configuration home (the
// plug-ins' one: $XDG_CONFIG_HOME, else the home folder's .config, the home
// taken from the user database when HOME is unset).
std::filesystem::path default_sign_out_marker();

// New sign-in: moves the epoch on, then stores the record; the epoch it stored in.
std::expected<std::uint64_t, TokenStoreError> store_tokens_new_epoch(const OAuthTokens& tokens);
// Store/delete only while the epoch is still `epoch`; false when it moved on
// (nothing was written).
std::expected<bool, TokenStoreError> store_tokens_in_epoch(const OAuthTokens& tokens, std::uint64_t epoch);
std::expected<bool, TokenStoreError> delete_tokens_in_epoch(std::uint64_t epoch);

// One read of the stored record and the epoch it was made in.
struct TokenRead {
  std::uint64_t epoch = 0;
  std::expected<OAuthTokens, TokenStoreError> tokens;  // a locked item reads as NotFound
  bool locked = false;  // the item is there but the keyring was locked (and stayed so)
};
using TokenReadDone = std::function<void(const TokenRead&)>;
// Reads the record; only with Prompt::Allowed may a locked keyring ask to be
// unlocked. Calls made while a read of the current epoch is under way share
// that read and its answer (a call that may prompt only a read that may too),
// so a locked keyring asks to be unlocked once for all of them. `done` runs
// once: on this thread when this call made the read, else on the thread of
// the call that made it.
void read_tokens_shared(TokenReadDone done, platform::Prompt prompt = platform::Prompt::Never);
// Joins a read of the current epoch under way: true when there was one (`done`
// then runs when it ends); false, and `done` untouched, when there was none.
// Never waits, never prompts.
bool join_tokens_read(TokenReadDone& done);
// read_tokens_shared, waiting for the answer.
TokenRead read_tokens(platform::Prompt prompt = platform::Prompt::Never);

}  // namespace corvane
