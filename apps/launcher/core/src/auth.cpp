/*
 * Writes OAuth tokens as one JSON record and reads it back strictly, keeps that record in the
 * platform keychain under the application id and kTokenAccount, and supplies a replaceable Unix
 * clock. A sign-in epoch guards the writes: the *_new_epoch calls raise the counter and write
 * under g_epoch_mu, and the *_in_epoch calls write only while the counter still holds the value
 * their caller read earlier. Work begun under an older epoch therefore cannot overwrite a newer
 * sign-in or sign-out. The plain store and delete take the same mutex so they are ordered with
 * epoch moves.
 */
#include "src/auth.h"

#include <chrono>
#include <mutex>

#include <nlohmann/json.hpp>

#include "build_config.h"
#include "lib/strict_json.h"
#include "platform/keychain.h"

namespace corvane {
namespace {

namespace sj = strict_json;

// Compact JSON string literal; invalid UTF-8 is replaced rather than throwing, so writing a record
// never fails on odd bytes.
std::string quoted(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// An absent value is written as null, which read_optional_text reads back as an empty optional.
std::string optional_text(const std::optional<std::string>& v) { return v ? quoted(*v) : "null"; }

std::string type_error(sj::Kind found, const sj::Number* n, const char* expected) {
  return std::string("invalid type: ") + sj::Cursor::describe(found, n) + ", expected " + expected;
}

// Reads one string member value.
sj::Result<std::string> read_text(sj::Cursor& c) {
  // The start offset is kept so that an error about a number points at its first character, not
  // after it.
  auto at = c.offset();
  auto k = c.peek();
  if (!k) return std::unexpected(k.error());
  if (*k != sj::Kind::String) {
    if (*k == sj::Kind::Number) {
      // The number is read only so the message can describe the value found.
      auto n = c.read_number();
      if (!n) return std::unexpected(n.error());
      return std::unexpected(c.error_at(at, type_error(*k, &*n, "a string")));
    }
    return std::unexpected(c.error(type_error(*k, nullptr, "a string")));
  }
  return c.read_string();
}

sj::Result<std::optional<std::string>> read_optional_text(sj::Cursor& c) {
  auto k = c.peek();
  if (!k) return std::unexpected(k.error());
  if (*k == sj::Kind::Null) {
    if (auto r = c.read_null(); !r) return std::unexpected(r.error());
    return std::optional<std::string>{};
  }
  auto t = read_text(c);
  if (!t) return std::unexpected(t.error());
  return std::optional<std::string>(std::move(*t));
}

sj::Result<std::int64_t> read_i64(sj::Cursor& c) {
  auto k = c.peek();
  if (!k) return std::unexpected(k.error());
  // Integers outside the i64 range parse as integer syntax with no value and get their own
  // message.
  auto at = c.offset();
  if (*k != sj::Kind::Number) return std::unexpected(c.error(type_error(*k, nullptr, "i64")));
  auto n = c.read_number();
  if (!n) return std::unexpected(n.error());
  // 1.5 or 1e3 are refused here even when their value is whole.
  if (!n->integer_syntax) return std::unexpected(c.error_at(at, type_error(*k, &*n, "i64")));
  if (!n->value) return std::unexpected(c.error_at(at, "invalid value: integer out of range, expected i64"));
  return *n->value;
}

std::mutex g_clock_mu;
// Empty means the system clock; set_unix_clock replaces it.
std::function<std::int64_t()> g_clock;

std::mutex g_epoch_mu;  // orders epoch moves with the writes that depend on them
std::uint64_t g_epoch = 0;

// Callers hold g_epoch_mu; keychain failures become Kind::Store with the keychain's text.
std::expected<void, TokenStoreError> store_locked(const OAuthTokens& tokens) {
  auto keychain = platform::token_keychain();
  auto r = keychain->set(build::kApplicationId, kTokenAccount, write_oauth_tokens(tokens));
  if (!r) return std::unexpected(TokenStoreError{TokenStoreError::Kind::Store, r.error().text});
  return {};
}

std::expected<void, TokenStoreError> delete_locked() {
  auto keychain = platform::token_keychain();
  auto r = keychain->remove(build::kApplicationId, kTokenAccount);
  if (!r) return std::unexpected(TokenStoreError{TokenStoreError::Kind::Store, r.error().text});
  return {};
}

}  // namespace

std::string TokenStoreError::text() const {
  switch (kind) {
    case Kind::NotFound: return "No credentials found";
    case Kind::Store: return "Store failed: " + detail;
    case Kind::Parse: return "Parse failed: " + detail;
  }
  // Reached only for a kind outside the three listed.
  return {};
}

// Fields in a fixed order, expires_at as a decimal integer; read_oauth_tokens accepts this exact
// shape.
std::string write_oauth_tokens(const OAuthTokens& t) {
  return R"({"access_token":)" + quoted(t.access_token) + R"(,"refresh_token":)" + quoted(t.refresh_token) +
         R"(,"expires_at":)" + std::to_string(t.expires_at) + R"(,"user_email":)" + optional_text(t.user_email) +
         R"(,"provider":)" + optional_text(t.provider) + R"(,"supabase_url":)" + optional_text(t.supabase_url) +
         R"(,"supabase_publishable_key":)" + optional_text(t.supabase_publishable_key) + "}";
}

std::expected<OAuthTokens, std::string> read_oauth_tokens(std::string_view text) {
  sj::Cursor c(text);
  auto fail = [](const sj::Error& e) { return std::unexpected(e.text()); };
  auto k = c.peek();
  if (!k) return fail(k.error());
  if (*k != sj::Kind::Object) return fail(c.error(type_error(*k, nullptr, "struct OAuthTokens")));
  if (auto r = c.begin_object(); !r) return fail(r.error());

  OAuthTokens t;
  // kEmail to kKey follow the order of slots below: field kUrl (5) minus kEmail (3) picks slot 2,
  // supabase_url.
  enum { kAccess, kRefresh, kExpires, kEmail, kProvider, kUrl, kKey, kCount };
  static constexpr const char* kNames[kCount] = {"access_token", "refresh_token", "expires_at", "user_email",
                                                 "provider", "supabase_url", "supabase_publishable_key"};
  bool seen[kCount] = {};
  for (;;) {
    auto key = c.next_key();
    if (!key) return fail(key.error());
    // An empty key marks the end of the object.
    if (!*key) break;
    int field = -1;
    for (int i = 0; i < kCount; ++i)
      if (**key == kNames[i]) field = i;
    // Unknown members are skipped, so extra fields do not fail the read.
    if (field < 0) {
      if (auto r = c.skip_value(); !r) return fail(r.error());
      continue;
    }
    // A repeated member fails even when both values agree.
    if (seen[field]) return fail(c.error(std::string("duplicate field `") + kNames[field] + "`"));
    seen[field] = true;
    switch (field) {
      case kAccess:
      case kRefresh: {
        auto v = read_text(c);
        if (!v) return fail(v.error());
        (field == kAccess ? t.access_token : t.refresh_token) = std::move(*v);
        break;
      }
      case kExpires: {
        auto v = read_i64(c);
        if (!v) return fail(v.error());
        t.expires_at = *v;
        break;
      }
      default: {
        auto v = read_optional_text(c);
        if (!v) return fail(v.error());
        std::optional<std::string>* slots[] = {&t.user_email, &t.provider, &t.supabase_url,
                                               &t.supabase_publishable_key};
        *slots[field - kEmail] = std::move(*v);
      }
    }
  }
  // Only these three are required; the four optional fields stay empty when absent.
  for (int i : {kAccess, kRefresh, kExpires})
    if (!seen[i]) return fail(c.error_at(c.offset(), std::string("missing field `") + kNames[i] + "`"));
  if (auto r = c.finish(); !r) return fail(r.error());
  return t;
}

// Takes the epoch mutex without moving the epoch, so it cannot interleave with an epoch move and
// its write.
std::expected<void, TokenStoreError> store_tokens(const OAuthTokens& tokens) {
  std::lock_guard lock(g_epoch_mu);
  return store_locked(tokens);
}

std::expected<OAuthTokens, TokenStoreError> load_tokens() {
  auto keychain = platform::token_keychain();
  auto text = keychain->get(build::kApplicationId, kTokenAccount);
  // Every failure to get the item reads as no record: a locked or refusing
  // keychain leaves the user signed out.
  if (!text) return std::unexpected(TokenStoreError{TokenStoreError::Kind::NotFound, {}});
  auto tokens = read_oauth_tokens(*text);
  if (!tokens) return std::unexpected(TokenStoreError{TokenStoreError::Kind::Parse, tokens.error()});
  return std::move(*tokens);
}

std::expected<void, TokenStoreError> delete_tokens() {
  std::lock_guard lock(g_epoch_mu);
  return delete_locked();
}

std::int64_t unix_now() {
  {
    std::lock_guard lock(g_clock_mu);
    if (g_clock) return g_clock();
  }
  // Whole seconds since the Unix epoch, truncated.
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void set_unix_clock(std::function<std::int64_t()> clock) {
  std::lock_guard lock(g_clock_mu);
  g_clock = std::move(clock);
}

std::uint64_t signin_epoch() {
  std::lock_guard lock(g_epoch_mu);
  return g_epoch;
}

std::expected<void, TokenStoreError> delete_tokens_new_epoch() {
  std::lock_guard lock(g_epoch_mu);
  // The epoch moves before the delete and stays moved even if the delete fails.
  ++g_epoch;
  return delete_locked();
}

std::expected<void, TokenStoreError> store_tokens_new_epoch(const OAuthTokens& tokens) {
  std::lock_guard lock(g_epoch_mu);
  ++g_epoch;
  return store_locked(tokens);
}

// Answers false, with the keychain untouched, when the epoch has moved: a refresh that read epoch
// 3 before a sign-out raised it to 4 calls this with 3 and gets false.
std::expected<bool, TokenStoreError> store_tokens_in_epoch(const OAuthTokens& tokens, std::uint64_t epoch) {
  std::lock_guard lock(g_epoch_mu);
  if (g_epoch != epoch) return false;
  if (auto r = store_locked(tokens); !r) return std::unexpected(r.error());
  return true;
}

// The same check for deletes: only a caller still in the current epoch removes the record.
std::expected<bool, TokenStoreError> delete_tokens_in_epoch(std::uint64_t epoch) {
  std::lock_guard lock(g_epoch_mu);
  if (g_epoch != epoch) return false;
  if (auto r = delete_locked(); !r) return std::unexpected(r.error());
  return true;
}

}  // namespace corvane
