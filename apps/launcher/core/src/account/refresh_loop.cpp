// The token refresh loop: once per interval it looks at the stored record and
// renews it when little time is left. A timer chain on the runtime, so no
// worker is held between checks.
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include "src/account/auth.h"
#include "src/account/auth_state.h"
#include "src/app/commands.h"
#include "lib/runtime.h"
#include "src/account/session.h"
#include "src/account/token_refresh.h"

namespace corvane {
namespace {

std::int64_t seconds_left(std::int64_t expires_at, std::int64_t now) {
  std::int64_t out;
  if (__builtin_sub_overflow(expires_at, now, &out))
    return expires_at > now ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

class TimerLoop : public RefreshLoop, public std::enable_shared_from_this<TimerLoop> {
 public:
  TimerLoop(shell::App& app, RefreshLoopSettings settings)
      : app_(app), settings_(settings), strand_(asio::make_strand(runtime::executor())), timer_(strand_) {}

  void arm() {
    auto self = shared_from_this();
    asio::post(strand_, [self] {
      if (self->stopped_) return;
      // A new wait each cycle: the next check comes one interval after this one ended.
      self->timer_.expires_after(self->settings_.interval);
      self->timer_.async_wait([self](const std::error_code& ec) {
        if (ec) return;
        {
          std::lock_guard lock(self->mu_);
          if (self->stopped_) return;
          self->running_ = true;
        }
        // The check waits on the keychain and the network: a task of its own,
        // never the timer pool's quick handlers.
        runtime::spawn([self] {
          run_refresh_check(self->app_, self->settings_.threshold_seconds);
          {
            std::lock_guard lock(self->mu_);
            self->running_ = false;
          }
          self->cv_.notify_all();
          self->arm();
        });
      });
    });
  }

  void stop() override {
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
    }
    auto self = shared_from_this();
    asio::post(strand_, [self] { self->timer_.cancel(); });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !running_; });
  }

 private:
  shell::App& app_;
  RefreshLoopSettings settings_;
  asio::strand<asio::any_io_executor> strand_;
  asio::steady_timer timer_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::atomic<bool> stopped_{false};
  bool running_ = false;
};

}  // namespace

void run_refresh_check(shell::App& app, std::int64_t threshold_seconds) {
  // A restore that met a locked keyring is done by the first check that finds
  // it unlocked (also where the keyring does not announce its unlocking).
  if (restore_waits_for_unlock()) {
    resume_after_unlock(app);
    return;
  }
  // Never prompts: while the keyring is locked the cycle is skipped.
  auto read = read_tokens(platform::Prompt::Never);
  const std::uint64_t epoch = read.epoch;
  auto& tokens = read.tokens;
  if (!tokens) return;
  const std::int64_t left = seconds_left(tokens->expires_at, unix_now());
  if (left > threshold_seconds) return;

  auto renewed = refresh_stored_tokens(*tokens, epoch);
  // A sign-out or a new sign-in while the refresh ran wins over its outcome,
  // also one that comes while the status is being set.
  if (renewed) {
    (void)change_in_signin_epoch(epoch, [&] {
      if (app.states().has<SessionState>()) set_session(app.state<SessionState>(), session_from_tokens(*renewed));
      set_auth_status(app, connected_status(*renewed));
      emit_session_changed(app);
    });
    return;
  }
  if (left > 0) return;  // tried again next cycle; nothing to show yet
  // Expired and not renewed: the record stays so later cycles can still renew it.
  (void)change_in_signin_epoch(epoch, [&] {
    if (app.states().has<SessionState>()) clear_session(app.state<SessionState>());
    set_auth_status(app, CloudAuthStatus::error("Session expired \u2014 sign in again"));
    emit_session_changed(app);
    refresh_tray(app, false);
  });
}

std::shared_ptr<RefreshLoop> start_refresh_loop(shell::App& app, RefreshLoopSettings settings) {
  auto loop = std::make_shared<TimerLoop>(app, settings);
  loop->arm();
  return loop;
}

RefreshLoopSettings refresh_loop_settings() {
  RefreshLoopSettings settings;
  // A test setting: tests that watch several cycles shorten the interval.
  if (const char* ms = std::getenv("CORVANE_TEST_REFRESH_INTERVAL_MS"); ms && *ms && std::strlen(ms) <= 6 &&
                                                                      std::strspn(ms, "0123456789") == std::strlen(ms)) {
    if (long value = std::strtol(ms, nullptr, 10); value >= 100) settings.interval = std::chrono::milliseconds(value);
  }
  return settings;
}

void token_refresh_loop(shell::App& app) {
  // Runs for the life of the process; the timer chain keeps the loop alive.
  static std::shared_ptr<RefreshLoop> loop = start_refresh_loop(app, refresh_loop_settings());
  (void)loop;
}

}  // namespace corvane
