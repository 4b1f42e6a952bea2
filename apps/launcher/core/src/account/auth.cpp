#include "src/account/auth.h"

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "build_config.h"
#include "platform/keychain.h"

namespace corvane {
namespace {

std::mutex g_clock_mu;
std::function<std::int64_t()> g_clock;

std::mutex g_limits_mu;
ExchangeLimits g_limits;

// The sign-in epoch and the order of keychain calls. `mu` is only held to read
// or move these values, never across a keychain call: a sign-out moves the
// epoch while a read still waits on an unlock prompt. Each keychain call takes
// a ticket when it is made and runs when its turn comes, one at a time.
struct TokenStore {
  std::mutex mu;
  std::condition_variable turns;
  std::uint64_t epoch = 0;
  std::uint64_t next_ticket = 0;
  std::uint64_t serving = 0;
  // The read under way that later calls in its epoch share.
  struct Read {
    std::uint64_t epoch;
    std::vector<TokenReadDone> waiting;
  };
  std::shared_ptr<Read> reading;
};

// Never destroyed: a task may still use it while the program ends.
TokenStore& token_store() {
  static auto* s = new TokenStore;
  return *s;
}

// A ticket taken under the lock, with the epoch moved on first when asked.
struct Ticket {
  std::uint64_t number;
  std::uint64_t epoch;
};
Ticket take_ticket(bool new_epoch) {
  auto& s = token_store();
  std::lock_guard lock(s.mu);
  if (new_epoch) ++s.epoch;
  return {s.next_ticket++, s.epoch};
}

// Waits for the ticket's turn at the keychain and gives it on when it ends.
class Turn {
 public:
  explicit Turn(Ticket ticket) : number_(ticket.number) {
    auto& s = token_store();
    std::unique_lock lock(s.mu);
    s.turns.wait(lock, [&] { return s.serving == number_; });
  }
  ~Turn() {
    auto& s = token_store();
    {
      std::lock_guard lock(s.mu);
      ++s.serving;
    }
    s.turns.notify_all();
  }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

 private:
  std::uint64_t number_;
};

bool epoch_is(std::uint64_t epoch) {
  auto& s = token_store();
  std::lock_guard lock(s.mu);
  return s.epoch == epoch;
}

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

std::expected<OAuthTokens, TokenStoreError> load_locked() {
  auto keychain = platform::token_keychain();
  auto text = keychain->get(build::kApplicationId, kTokenAccount);
  // Every failure to get the item reads as no record: a locked or refusing
  // keychain leaves the user signed out.
  if (!text) return std::unexpected(TokenStoreError{TokenStoreError::Kind::NotFound, {}});
  auto tokens = read_oauth_tokens(*text);
  if (!tokens) return std::unexpected(TokenStoreError{TokenStoreError::Kind::Parse, tokens.error()});
  return std::move(*tokens);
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
  Turn turn(take_ticket(false));
  return store_locked(tokens);
}

std::expected<OAuthTokens, TokenStoreError> load_tokens() { return read_tokens().tokens; }

std::expected<void, TokenStoreError> delete_tokens() {
  Turn turn(take_ticket(false));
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
  auto& s = token_store();
  std::lock_guard lock(s.mu);
  return s.epoch;
}

bool in_signin_epoch(std::uint64_t epoch, const std::function<void()>& write) {
  auto& s = token_store();
  std::lock_guard lock(s.mu);
  if (s.epoch != epoch) return false;
  write();
  return true;
}

std::expected<void, TokenStoreError> delete_tokens_new_epoch(const std::function<void()>& forget) {
  Ticket ticket = take_ticket(true);
  if (forget) forget();
  Turn turn(ticket);
  return delete_locked();
}

std::expected<void, TokenStoreError> store_tokens_new_epoch(const OAuthTokens& tokens) {
  Turn turn(take_ticket(true));
  return store_locked(tokens);
}

std::expected<bool, TokenStoreError> store_tokens_in_epoch(const OAuthTokens& tokens, std::uint64_t epoch) {
  // A sign-out that moves the epoch after this check deletes what it stores:
  // its own turn comes later.
  Turn turn(take_ticket(false));
  if (!epoch_is(epoch)) return false;
  if (auto r = store_locked(tokens); !r) return std::unexpected(r.error());
  return true;
}

std::expected<bool, TokenStoreError> delete_tokens_in_epoch(std::uint64_t epoch) {
  Turn turn(take_ticket(false));
  if (!epoch_is(epoch)) return false;
  if (auto r = delete_locked(); !r) return std::unexpected(r.error());
  return true;
}

bool join_tokens_read(TokenReadDone& done) {
  auto& s = token_store();
  std::lock_guard lock(s.mu);
  if (!s.reading || s.reading->epoch != s.epoch) return false;
  s.reading->waiting.push_back(std::move(done));
  return true;
}

void read_tokens_shared(TokenReadDone done) {
  auto& s = token_store();
  std::shared_ptr<TokenStore::Read> mine;
  Ticket ticket;
  {
    std::lock_guard lock(s.mu);
    if (s.reading && s.reading->epoch == s.epoch) {
      s.reading->waiting.push_back(std::move(done));
      return;
    }
    // A read of an older epoch may still be waiting; this one starts anew.
    mine = std::make_shared<TokenStore::Read>(TokenStore::Read{s.epoch, {}});
    mine->waiting.push_back(std::move(done));
    s.reading = mine;
    ticket = {s.next_ticket++, s.epoch};
  }
  TokenRead read{ticket.epoch, std::unexpected(TokenStoreError{TokenStoreError::Kind::NotFound, {}})};
  {
    Turn turn(ticket);
    // The calls that joined wait on this read: it ends, whatever happens in it
    // (a failure reads as no record, as every failure to get the item does).
    try {
      read.tokens = load_locked();
    } catch (...) {
    }
  }
  std::vector<TokenReadDone> waiting;
  {
    std::lock_guard lock(s.mu);
    if (s.reading == mine) s.reading.reset();
    waiting = std::move(mine->waiting);
  }
  for (auto& w : waiting) w(read);
}

TokenRead read_tokens() {
  auto answer = std::make_shared<std::promise<TokenRead>>();
  auto ready = answer->get_future();
  read_tokens_shared([answer](const TokenRead& read) { answer->set_value(read); });
  return ready.get();
}

}  // namespace corvane
