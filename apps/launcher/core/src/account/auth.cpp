#include "src/account/auth.h"

#include <chrono>
#include <mutex>

#include <nlohmann/json.hpp>

#include "build_config.h"
#include "lib/strict_json.h"
#include "platform/keychain.h"
#include "src/account/record_reader.h"

namespace corvane {
namespace {

namespace sj = strict_json;

std::string quoted(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string optional_text(const std::optional<std::string>& v) { return v ? quoted(*v) : "null"; }

std::mutex g_clock_mu;
std::function<std::int64_t()> g_clock;

std::mutex g_limits_mu;
ExchangeLimits g_limits;

std::mutex g_epoch_mu;  // orders epoch moves with the writes that depend on them
std::uint64_t g_epoch = 0;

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
  return {};
}

std::string write_oauth_tokens(const OAuthTokens& t) {
  return R"({"access_token":)" + quoted(t.access_token) + R"(,"refresh_token":)" + quoted(t.refresh_token) +
         R"(,"expires_at":)" + std::to_string(t.expires_at) + R"(,"user_email":)" + optional_text(t.user_email) +
         R"(,"provider":)" + optional_text(t.provider) + R"(,"supabase_url":)" + optional_text(t.supabase_url) +
         R"(,"supabase_publishable_key":)" + optional_text(t.supabase_publishable_key) + "}";
}

std::expected<OAuthTokens, std::string> read_oauth_tokens(std::string_view text) {
  using records::Field;
  sj::Cursor c(text);
  OAuthTokens t;
  auto text_into = [](std::string& slot) {
    return [&slot](sj::Cursor& cur) -> sj::Result<void> {
      auto v = records::read_text(cur);
      if (!v) return std::unexpected(v.error());
      slot = std::move(*v);
      return {};
    };
  };
  auto optional_into = [](std::optional<std::string>& slot) {
    return [&slot](sj::Cursor& cur) -> sj::Result<void> {
      auto v = records::read_optional_text(cur);
      if (!v) return std::unexpected(v.error());
      slot = std::move(*v);
      return {};
    };
  };
  const Field fields[] = {
      {"access_token", true, text_into(t.access_token)},
      {"refresh_token", true, text_into(t.refresh_token)},
      {"expires_at", true,
       [&t](sj::Cursor& cur) -> sj::Result<void> {
         auto v = records::read_i64(cur);
         if (!v) return std::unexpected(v.error());
         t.expires_at = *v;
         return {};
       }},
      {"user_email", false, optional_into(t.user_email)},
      {"provider", false, optional_into(t.provider)},
      {"supabase_url", false, optional_into(t.supabase_url)},
      {"supabase_publishable_key", false, optional_into(t.supabase_publishable_key)},
  };
  if (auto r = records::read_record(c, "struct OAuthTokens", fields, false); !r) return std::unexpected(r.error().text());
  if (auto r = c.finish(); !r) return std::unexpected(r.error().text());
  return t;
}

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
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void set_unix_clock(std::function<std::int64_t()> clock) {
  std::lock_guard lock(g_clock_mu);
  g_clock = std::move(clock);
}

ExchangeLimits exchange_limits() {
  std::lock_guard lock(g_limits_mu);
  return g_limits;
}

void set_exchange_limits(ExchangeLimits limits) {
  std::lock_guard lock(g_limits_mu);
  g_limits = limits;
}

std::uint64_t signin_epoch() {
  std::lock_guard lock(g_epoch_mu);
  return g_epoch;
}

std::expected<void, TokenStoreError> delete_tokens_new_epoch() {
  std::lock_guard lock(g_epoch_mu);
  ++g_epoch;
  return delete_locked();
}

std::expected<void, TokenStoreError> store_tokens_new_epoch(const OAuthTokens& tokens) {
  std::lock_guard lock(g_epoch_mu);
  ++g_epoch;
  return store_locked(tokens);
}

std::expected<bool, TokenStoreError> store_tokens_in_epoch(const OAuthTokens& tokens, std::uint64_t epoch) {
  std::lock_guard lock(g_epoch_mu);
  if (g_epoch != epoch) return false;
  if (auto r = store_locked(tokens); !r) return std::unexpected(r.error());
  return true;
}

std::expected<bool, TokenStoreError> delete_tokens_in_epoch(std::uint64_t epoch) {
  std::lock_guard lock(g_epoch_mu);
  if (g_epoch != epoch) return false;
  if (auto r = delete_locked(); !r) return std::unexpected(r.error());
  return true;
}

}  // namespace corvane
