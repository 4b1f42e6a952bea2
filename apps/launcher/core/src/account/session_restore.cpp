// Session restore at start-up: a user who signed in once stays signed in
// across restarts.
#include "src/account/auth.h"
#include "src/account/auth_state.h"
#include "src/app/commands.h"
#include "src/account/session.h"
#include "src/account/token_refresh.h"

namespace corvane {

void restore_session_at_startup(shell::App& app) {
  // Shared with the pages' session queries made meanwhile: one unlock prompt.
  auto read = read_tokens();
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

}  // namespace corvane
