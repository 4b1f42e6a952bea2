#include "src/account/auth.h"

#include <chrono>
#include <mutex>

#include "build_config.h"
#include "platform/keychain.h"

namespace corvane {
namespace {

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
