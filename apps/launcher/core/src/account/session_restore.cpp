// Session restore at start-up: a user who signed in once stays signed in
// across restarts. The start-up read is the one read of a run that may ask to
// unlock the keyring; when the user dismisses that prompt, the restore waits
// for the keyring to be unlocked by other means and never asks again.
#include <mutex>

#include "src/account/auth.h"
#include "src/account/auth_state.h"
#include "src/app/commands.h"
#include "src/account/session.h"
#include "src/account/token_refresh.h"

namespace corvane {
namespace {

// Whether a restore waits for the keyring; Reading while a quiet read for it
// is under way, ReadAgain when the lock state changed meanwhile.
enum class Wait { No, Yes, Reading, ReadAgain };
std::mutex g_wait_mu;
Wait g_wait = Wait::No;

void restore_from(shell::App& app, TokenRead read) {
  const std::uint64_t epoch = read.epoch;
  if (!read.tokens) return;  // no record, a refusing keychain, or an unreadable record: stay signed out

  OAuthTokens record = std::move(*read.tokens);
  bool refreshed = false;
  if (record.expires_at <= unix_now()) {
    auto renewed = refresh_stored_tokens(record, epoch);
    if (!renewed) {
      // A passing failure (no network, time-out, 5xx, an unreadable reply)
      // keeps the record for the refresh loop and the next start; only a
      // definite refusal or a missing configuration gives it up.
      if (renewed.error().definite()) (void)delete_tokens_in_epoch(epoch);
      return;
    }
    record = std::move(*renewed);
    refreshed = true;
  }
  // A sign-out or a new sign-in since the read has the last word, also one
  // that comes while the status is being set.
  (void)change_in_signin_epoch(epoch, [&] {
    if (app.states().has<SessionState>()) set_session(app.state<SessionState>(), session_from_tokens(record));
    set_auth_status(app, connected_status(record));
    if (refreshed) emit_session_changed(app);
    refresh_tray(app, true);
  });
}

bool signed_in(shell::App& app) {
  return app.states().has<AuthState>() &&
         std::holds_alternative<CloudAuthStatus::Connected>(app.state<AuthState>().current().value);
}

}  // namespace

void restore_session_at_startup(shell::App& app) {
  // Shared with the pages' session queries made meanwhile: one unlock prompt.
  auto read = read_tokens(platform::Prompt::Allowed);
  if (read.locked) {
    std::lock_guard lock(g_wait_mu);
    g_wait = Wait::Yes;
    return;
  }
  restore_from(app, std::move(read));
}

bool restore_waits_for_unlock() {
  std::lock_guard lock(g_wait_mu);
  return g_wait != Wait::No;
}

void resume_after_unlock(shell::App& app) {
  // A sign-out whose record a locked keyring kept is finished first: its
  // deletion never prompts, and it keeps every read from serving the record.
  if (sign_out_pending()) finish_sign_out_later();
  {
    std::lock_guard lock(g_wait_mu);
    if (g_wait == Wait::No) return;
    if (g_wait != Wait::Yes) {
      g_wait = Wait::ReadAgain;
      return;
    }
    // A new sign-in meanwhile has done what the restore would.
    if (signed_in(app)) {
      g_wait = Wait::No;
      return;
    }
    g_wait = Wait::Reading;
  }
  for (;;) {
    auto read = read_tokens(platform::Prompt::Never);
    {
      std::lock_guard lock(g_wait_mu);
      if (read.locked) {
        // Still locked, unless it changed while this read ran.
        if (g_wait == Wait::ReadAgain) {
          g_wait = Wait::Reading;
          continue;
        }
        g_wait = Wait::Yes;
        return;
      }
      g_wait = Wait::No;
    }
    restore_from(app, std::move(read));
    return;
  }
}

void forget_restore_wait() {
  std::lock_guard lock(g_wait_mu);
  g_wait = Wait::No;
}

}  // namespace corvane
