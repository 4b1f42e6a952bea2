#include "src/account/session.h"

#include <atomic>
#include <future>
#include <memory>

#include "lib/base64.h"
#include "lib/strict_json.h"
#include "lib/text.h"
#include "src/app/commands.h"
#include "src/app/rate_limit.h"

namespace corvane {

SessionView session_from_tokens(const OAuthTokens& tokens) {
  SessionView v;
  v.access_token = tokens.access_token;
  v.expires_at = tokens.expires_at;
  v.user.id = jwt_subject(tokens.access_token).value_or("");
  v.user.email = tokens.user_email.value_or("");
  v.user.email_verified = true;
  return v;
}

std::optional<std::string> jwt_subject(std::string_view token) {
  auto first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  auto second = token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) return std::nullopt;
  auto payload = base64::decode_url_nopad(token.substr(first + 1, second - first - 1));
  if (!payload) return std::nullopt;

  strict_json::Cursor c(*payload);
  auto kind = c.peek();
  if (!kind) return std::nullopt;
  // The last "sub" counts; anything but an object, or a malformed document, gives nothing.
  std::optional<std::string> sub;
  if (*kind == strict_json::Kind::Object) {
    if (!c.begin_object()) return std::nullopt;
    for (;;) {
      auto key = c.next_key();
      if (!key) return std::nullopt;
      if (!*key) break;
      if (**key == "sub") {
        auto k = c.peek();
        if (!k) return std::nullopt;
        if (*k == strict_json::Kind::String) {
          auto s = c.read_string();
          if (!s) return std::nullopt;
          sub = std::move(*s);
          continue;
        }
        sub.reset();
      }
      if (!c.skip_value()) return std::nullopt;
    }
  } else if (!c.skip_value()) {
    return std::nullopt;
  }
  if (!c.finish()) return std::nullopt;
  return sub;
}

std::string provider_or_relay(const std::optional<std::string>& provider) { return provider.value_or("relay"); }

CloudAuthStatus connected_status(const OAuthTokens& tokens) {
  return CloudAuthStatus::connected(tokens.user_email.value_or(""), provider_or_relay(tokens.provider),
                                    tokens.expires_at);
}

std::optional<Result<nlohmann::ordered_json>> get_session_from_cache(RateLimitState& rate, SessionState& sess) {
  if (auto refused = check_rate_limit(rate, "get_session")) return std::unexpected(*refused);
  // While a sign-out stands nothing is read: the record is deleted (off this
  // thread), never served.
  if (sign_out_pending()) {
    finish_sign_out_later();
    return nlohmann::ordered_json(nullptr);
  }
  if (auto cached = sess.copy(); cached && cached->expires_at > unix_now()) return session_view_json(*cached);
  return std::nullopt;
}

Result<nlohmann::ordered_json> get_session(RateLimitState& rate, SessionState& sess) {
  if (auto answered = get_session_from_cache(rate, sess)) return std::move(*answered);
  auto answer = std::make_shared<std::promise<Result<nlohmann::ordered_json>>>();
  auto ready = answer->get_future();
  get_session_from_store(sess, [answer](const Result<nlohmann::ordered_json>& r) { answer->set_value(r); });
  return ready.get();
}

namespace {

// The cache is written only while the read's epoch is current, so that a read
// a sign-out overtook cannot bring the session back; such a read answers what
// the cache holds now (nothing after a sign-out, the new session after a new
// sign-in).
Result<nlohmann::ordered_json> session_of_read(SessionState& sess, const TokenRead& read) {
  std::optional<SessionView> view;
  if (read.tokens && read.tokens->expires_at > unix_now()) view = session_from_tokens(*read.tokens);
  bool current = in_signin_epoch(read.epoch, [&] {
    if (view) set_session(sess, *view);
    else clear_session(sess);
  });
  if (!current) {
    view = sess.copy();
    if (view && view->expires_at <= unix_now()) view.reset();
  }
  if (!view) return nlohmann::ordered_json(nullptr);
  return session_view_json(*view);
}

TokenReadDone answering(SessionState& sess, SessionDone done) {
  return [&sess, done = std::move(done)](const TokenRead& read) { done(session_of_read(sess, read)); };
}

}  // namespace

void get_session_from_store(SessionState& sess, SessionDone done) { read_tokens_shared(answering(sess, std::move(done))); }

bool join_session_read(SessionState& sess, const SessionDone& done) {
  TokenReadDone joined = answering(sess, done);
  return join_tokens_read(joined);
}

void perform_sign_out(shell::App& app, SessionState& sess) {
  // Answers at once, whatever the keychain does (an unlock prompt can hold it
  // for as long as it stays open): the sign-out is remembered first, and the
  // session is cleared once the epoch has moved on, so no read made before
  // can fill the cache again. The record is deleted when the keychain allows.
  // A sign-out that could not be made final is shown as such (the Account tab
  // and the tray read the report); once that changes, the pages and the tray
  // hear it again, unless a new sign-in came first.
  auto epoch = std::make_shared<std::atomic<std::uint64_t>>(0);
  shell::App* handle = &app;
  begin_sign_out(
      [&] {
        epoch->store(signin_epoch());
        clear_session(sess);
        set_auth_status(app, CloudAuthStatus::disconnected());
        emit_session_changed(app);
        refresh_tray(app, false);
      },
      [handle, epoch] {
        (void)change_in_signin_epoch(epoch->load(), [handle] {
          set_auth_status(*handle, CloudAuthStatus::disconnected());
          refresh_tray(*handle, false);
        });
      });
  finish_sign_out_later();
}

Result<nlohmann::ordered_json> get_sign_out_status(RateLimitState& rate) {
  if (auto refused = check_rate_limit(rate, "get_sign_out_status")) return std::unexpected(*refused);
  const SignOutReport report = sign_out_report();
  if (report.kind == SignOutReport::Kind::None) return nlohmann::ordered_json(nullptr);
  nlohmann::ordered_json answer;
  answer["state"] = report.kind == SignOutReport::Kind::NotFinal ? "not-final" : "stale-marker";
  // A path is bytes; the page gets text.
  answer["reason"] = text::lossy_utf8(report.reason);
  return answer;
}

VoidResult sign_out(shell::App& app, RateLimitState& rate, SessionState& sess) {
  if (auto refused = check_rate_limit(rate, "sign_out")) return std::unexpected(*refused);
  perform_sign_out(app, sess);
  return {};
}

}  // namespace corvane
