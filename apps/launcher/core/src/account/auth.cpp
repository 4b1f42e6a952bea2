#include "src/account/auth.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "build_config.h"
#include "lib/runtime.h"
#include "lib/unique_fd.h"
#include "platform/keychain.h"
#include "shell/plugins/paths.h"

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
    platform::Prompt prompt;
    std::vector<TokenReadDone> waiting;
  };
  std::shared_ptr<Read> reading;

  // A sign-out that stands until its record is known to be gone: no read
  // serves the record meanwhile, each one deletes it instead. Each sign-out
  // has a generation of its own, so that a deletion ends only the sign-out
  // it was made for.
  bool signed_out = false;
  std::uint64_t sign_out_generation = 0;
  bool finishing = false;  // a deletion task is queued or running
  SignOutReport report;
  std::function<void()> report_changed;  // the standing sign-out's, see begin_sign_out

  // Where the standing sign-out is remembered across runs (none: in memory
  // only). Taken before `mu`, and held while the file changes, so the file
  // follows the flag in the order the flag changed.
  std::mutex marker_mu;
  std::filesystem::path marker;

  // Held across a change of the sign-in state (status, events, tray) and the
  // epoch check before it, and across a sign-out's own steps: a sign-out
  // cannot come between a path's check and its "connected". Taken before
  // `marker_mu` and `mu`, never on the main thread.
  std::mutex change_mu;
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

// The marker's text. Any other text stands too (an empty file is an earlier
// version's marker); only a sign-out that is over writes "ended", and only
// where the file cannot be removed.
constexpr std::string_view kMarkerStands = "signed-out\n";
constexpr std::string_view kMarkerEnded = "ended\n";

std::string system_words(int err) { return std::strerror(err); }

void sync_folder(const std::filesystem::path& path) {
  UniqueFd folder(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder) (void)::fsync(folder.get());
}

// Only a regular file stands; one that cannot be read stands as well, so a
// marker the program cannot check never lets the record be served.
bool marker_stands(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return true;
  char text[16];
  ssize_t n;
  do n = ::read(fd.get(), text, sizeof text);
  while (n < 0 && errno == EINTR);
  return n < 0 || std::string_view(text, static_cast<std::size_t>(n)) != kMarkerEnded;
}

// Written through to the disk before the sign-out answers: a restart right
// after it must still know. An existing marker is written over in place, so a
// folder that only lost its write permission still takes it.
std::expected<void, std::string> write_marker(const std::filesystem::path& path, std::string_view text) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec && !std::filesystem::is_directory(path.parent_path()))
    return std::unexpected("could not make the folder of " + path.string() + ": " + system_words(ec.value()));
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return std::unexpected(path.string() + (S_ISDIR(st.st_mode) ? " is a folder" : " is not a regular file"));
  const int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  UniqueFd fd(::open(path.c_str(), flags | O_TRUNC));
  if (!fd && errno == ENOENT) fd = UniqueFd(::open(path.c_str(), flags | O_CREAT | O_EXCL, 0600));
  if (!fd) return std::unexpected("could not write " + path.string() + ": " + system_words(errno));
  // Something other than a file took the name between the look and the open.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(path.string() + " is not a regular file");
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected("could not write " + path.string() + ": " + system_words(n < 0 ? errno : EIO));
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return std::unexpected("could not write " + path.string() + ": " + system_words(errno));
  sync_folder(path);
  return {};
}

// The marker no longer stands: removed, or where that is refused, written
// over with the text of a sign-out that is over.
std::expected<void, std::string> end_marker(const std::filesystem::path& path) {
  if (!marker_stands(path)) return {};
  if (::unlink(path.c_str()) == 0) {
    sync_folder(path);
    return {};
  }
  const int err = errno;
  if (err == ENOENT) return {};
  if (write_marker(path, kMarkerEnded)) return {};
  return std::unexpected("could not remove " + path.string() + ": " + system_words(err));
}

void tell(std::function<void()> listener) {
  if (listener) runtime::spawn(std::move(listener));
}

// Ends the standing sign-out when `still` holds (under the lock), now that
// its record is gone. A marker that cannot be ended is left to the next
// sign-in, which tries again and says so.
template <class Still>
void end_sign_out_if(Still still) {
  auto& s = token_store();
  std::lock_guard m(s.marker_mu);
  std::filesystem::path marker;
  std::function<void()> listener;
  {
    std::lock_guard lock(s.mu);
    if (!s.signed_out || !still(s)) return;
    s.signed_out = false;
    marker = s.marker;
    if (s.report.kind == SignOutReport::Kind::NotFinal) listener = std::move(s.report_changed);
    s.report = {};
    s.report_changed = {};
  }
  if (!marker.empty()) (void)end_marker(marker);
  tell(std::move(listener));
}

// A sign-out whose marker could not be written tries it again: the folder may
// take it now. Once written, the sign-out is final, though its record stays
// until the keychain allows.
void retry_marker(std::uint64_t generation) {
  auto& s = token_store();
  std::lock_guard m(s.marker_mu);
  std::filesystem::path marker;
  {
    std::lock_guard lock(s.mu);
    if (!s.signed_out || s.sign_out_generation != generation || s.report.kind != SignOutReport::Kind::NotFinal) return;
    marker = s.marker;
  }
  auto written = write_marker(marker, kMarkerStands);
  std::function<void()> listener;
  {
    std::lock_guard lock(s.mu);
    if (written) {
      s.report = {};
      listener = s.report_changed;
    } else {
      s.report.reason = written.error();
    }
  }
  tell(std::move(listener));
}

// A new sign-in whose record is stored (in `epoch`): a sign-out made before it
// is over, and its marker, also one left by an earlier run or a deletion that
// could not end it, must not delete the new record at the next start. A marker
// that cannot be ended is said so.
void end_sign_out_for_sign_in(std::uint64_t epoch) {
  auto& s = token_store();
  std::lock_guard m(s.marker_mu);
  std::filesystem::path marker;
  {
    std::lock_guard lock(s.mu);
    if (s.epoch != epoch) return;
    s.signed_out = false;
    s.report = {};
    s.report_changed = {};
    marker = s.marker;
  }
  if (marker.empty()) return;
  auto ended = end_marker(marker);
  std::lock_guard lock(s.mu);
  if (!ended && s.epoch == epoch) s.report = {SignOutReport::Kind::StaleMarker, ended.error()};
}

// In its turn at the keychain: the record of a standing sign-out is deleted,
// and once it is gone (or was not there) the sign-out has done its work.
std::expected<void, TokenStoreError> delete_if_signed_out() {
  auto& s = token_store();
  std::uint64_t generation;
  {
    std::lock_guard lock(s.mu);
    if (!s.signed_out) return {};
    generation = s.sign_out_generation;
  }
  auto r = platform::token_keychain()->remove(build::kApplicationId, kTokenAccount);
  if (!r && r.error().kind != platform::KeychainError::Kind::NotFound) {
    retry_marker(generation);
    return std::unexpected(TokenStoreError{TokenStoreError::Kind::Store, r.error().text});
  }
  end_sign_out_if([generation](const TokenStore& t) { return t.sign_out_generation == generation; });
  return {};
}

bool signed_out_now() {
  auto& s = token_store();
  std::lock_guard lock(s.mu);
  return s.signed_out;
}

std::expected<OAuthTokens, TokenStoreError> load_locked(platform::Prompt prompt, bool& locked) {
  auto keychain = platform::token_keychain();
  auto text = keychain->get(build::kApplicationId, kTokenAccount, prompt);
  // Every failure to get the item reads as no record: a locked or refusing
  // keychain leaves the user signed out.
  if (!text) {
    locked = text.error().kind == platform::KeychainError::Kind::Locked;
    return std::unexpected(TokenStoreError{TokenStoreError::Kind::NotFound, {}});
  }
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

void set_sign_out_marker(std::filesystem::path path) {
  auto& s = token_store();
  std::lock_guard m(s.marker_mu);
  const bool present = !path.empty() && marker_stands(path);
  std::lock_guard lock(s.mu);
  s.marker = std::move(path);
  s.signed_out = present;
  ++s.sign_out_generation;
  s.report = {};
  s.report_changed = {};
}

std::filesystem::path default_sign_out_marker() {
  return shell::plugins::xdg_config_home() / std::string(build::kApplicationId) / "signed-out";
}

SignOutReport sign_out_report() {
  auto& s = token_store();
  std::lock_guard lock(s.mu);
  return s.report;
}

void begin_sign_out(const std::function<void()>& forget, std::function<void()> report_changed) {
  auto& s = token_store();
  std::lock_guard order(s.change_mu);
  {
    std::lock_guard m(s.marker_mu);
    std::filesystem::path marker;
    {
      std::lock_guard lock(s.mu);
      ++s.epoch;
      s.signed_out = true;
      ++s.sign_out_generation;
      marker = s.marker;
    }
    SignOutReport report;
    if (!marker.empty()) {
      if (auto written = write_marker(marker, kMarkerStands); !written)
        report = {SignOutReport::Kind::NotFinal, written.error()};
    }
    std::lock_guard lock(s.mu);
    s.report = std::move(report);
    s.report_changed = std::move(report_changed);
  }
  if (forget) forget();
}

bool sign_out_pending() { return signed_out_now(); }

std::expected<void, TokenStoreError> finish_sign_out() {
  Turn turn(take_ticket(false));
  return delete_if_signed_out();
}

void finish_sign_out_later() {
  auto& s = token_store();
  std::uint64_t generation;
  {
    std::lock_guard lock(s.mu);
    if (!s.signed_out || s.finishing) return;
    s.finishing = true;
    generation = s.sign_out_generation;
  }
  runtime::spawn([generation] {
    (void)finish_sign_out();
    auto& t = token_store();
    bool again;
    {
      std::lock_guard lock(t.mu);
      t.finishing = false;
      // A sign-out made while this one ran has its own record to delete.
      again = t.signed_out && t.sign_out_generation != generation;
    }
    if (again) finish_sign_out_later();
  });
}

bool change_in_signin_epoch(std::uint64_t epoch, const std::function<void()>& change) {
  auto& s = token_store();
  std::lock_guard order(s.change_mu);
  if (!epoch_is(epoch)) return false;
  change();
  return true;
}

std::expected<void, TokenStoreError> delete_tokens_new_epoch(const std::function<void()>& forget) {
  begin_sign_out(forget);
  return finish_sign_out();
}

std::expected<std::uint64_t, TokenStoreError> store_tokens_new_epoch(const OAuthTokens& tokens) {
  const Ticket ticket = take_ticket(true);
  Turn turn(ticket);
  if (auto r = store_locked(tokens); !r) return std::unexpected(r.error());
  // The new record has replaced the old one: a sign-out made before this
  // sign-in has nothing left to delete. One made since moved the epoch on
  // and stands.
  end_sign_out_for_sign_in(ticket.epoch);
  return ticket.epoch;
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

void read_tokens_shared(TokenReadDone done, platform::Prompt prompt) {
  auto& s = token_store();
  std::shared_ptr<TokenStore::Read> mine;
  Ticket ticket;
  {
    std::lock_guard lock(s.mu);
    // A read that may prompt does not settle for one that may not: it would
    // answer "locked" where the user could still have unlocked.
    if (s.reading && s.reading->epoch == s.epoch &&
        (prompt == platform::Prompt::Never || s.reading->prompt == platform::Prompt::Allowed)) {
      s.reading->waiting.push_back(std::move(done));
      return;
    }
    // A read of an older epoch, or a quiet one, may still be under way; this one starts anew.
    mine = std::make_shared<TokenStore::Read>(TokenStore::Read{s.epoch, prompt, {}});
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
      // While a sign-out stands the record is never read: it is deleted.
      if (signed_out_now()) (void)delete_if_signed_out();
      else read.tokens = load_locked(prompt, read.locked);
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

TokenRead read_tokens(platform::Prompt prompt) {
  auto answer = std::make_shared<std::promise<TokenRead>>();
  auto ready = answer->get_future();
  read_tokens_shared([answer](const TokenRead& read) { answer->set_value(read); }, prompt);
  return ready.get();
}

}  // namespace corvane
