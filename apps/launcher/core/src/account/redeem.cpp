#include "src/account/redeem.h"

#include <nlohmann/json.hpp>

#include "lib/http_client.h"
#include "lib/text.h"
#include "lib/url.h"
#include "src/account/auth_state.h"
#include "src/app/commands.h"
#include "src/app/rate_limit.h"
#include "src/account/relay.h"
#include "src/account/session.h"

namespace corvane {

std::expected<OAuthTokens, std::string> redeem_at_account_site(const std::string& token, std::uint64_t* epoch) {
  const std::string address = account_base_url() + "/api/auth/relay/redeem";
  http::Error builder;
  builder.kind = http::Error::Kind::Builder;
  auto parsed = url::parse(address);
  if (!parsed) return std::unexpected("redeem request failed: " + builder.text());
  if (!parsed->host()) {
    builder.url = parsed->href();
    return std::unexpected("redeem request failed: " + builder.text());
  }

  http::Request req;
  req.method = "POST";
  req.url = parsed->href();
  req.headers = {{"content-type", "application/json"}};
  req.body = nlohmann::json{{"token", token}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  req.redirects = http::Redirects::HttpsOnly;
  // The token in the body (and the key header) is for this origin only.
  req.same_origin_redirects = true;
  req.connect_timeout = exchange_limits().connect;
  req.total_timeout = exchange_limits().total;
  req.max_body = kMaxAccountReplyBytes;

  auto response = http::perform(req);
  if (!response) {
    using K = http::Error::Kind;
    K kind = response.error().kind;
    bool body_failed = kind == K::Body || kind == K::Decode || kind == K::TooLarge;
    return std::unexpected((body_failed ? "redeem parse failed: " : "redeem request failed: ") +
                           response.error().text());
  }

  auto envelope = read_relay_api_envelope(response->body);
  if (!envelope) return std::unexpected(std::string("redeem parse failed: error decoding response body"));
  if (!envelope->ok) {
    // The site's own words, as far as a refusal quotes anything.
    if (envelope->error) return std::unexpected(text::quoted_prefix(envelope->error->message));
    return std::unexpected("redeem returned status " + http::status_text(response->status()));
  }
  if (!envelope->value) return std::unexpected(std::string("redeem response missing value"));

  const RelayRedeemValue& v = *envelope->value;
  OAuthTokens record;
  record.access_token = v.access_token;
  record.refresh_token = v.refresh_token;
  record.expires_at = v.expires_at;
  record.user_email = v.user.email;
  record.provider = "relay";
  record.supabase_url = v.supabase_url;
  record.supabase_publishable_key = v.supabase_publishable_key;
  // A new sign-in supersedes any refresh of the previous record still under way.
  auto stored = store_tokens_new_epoch(record);
  if (!stored) return std::unexpected("keychain store failed: " + stored.error().text());
  if (epoch) *epoch = *stored;
  return record;
}

void redeem_relay_token(shell::App& app, const std::string& token) {
  std::uint64_t epoch = 0;
  auto record = redeem_at_account_site(token, &epoch);
  if (!record) {
    set_auth_status(app, CloudAuthStatus::error("Authentication failed: " + record.error()));
    return;
  }
  // A sign-out made since the record was stored has the last word.
  (void)change_in_signin_epoch(epoch, [&] {
    if (app.states().has<SessionState>()) set_session(app.state<SessionState>(), session_from_tokens(*record));
    set_auth_status(app, CloudAuthStatus::connected(record->user_email.value_or(""), "relay", record->expires_at));
    emit_session_changed(app);
    if (auto window = main_window(app)) {
      window->show();
      window->set_focus();
    }
    refresh_tray(app, true);
  });
}

Result<nlohmann::ordered_json> complete_relay(shell::App& app, RateLimitState& rate, SessionState& sess,
                                      const std::string& token) {
  if (auto refused = check_rate_limit(rate, "complete_relay")) return std::unexpected(*refused);
  // The same gate as the deep link: only a sign-in this run started may be
  // completed, and only once (a token pushed in from outside would sign the
  // user into someone else's account).
  if (!pending_sign_in::take()) return std::unexpected(std::string(kNoPendingSignIn));
  std::uint64_t epoch = 0;
  auto record = redeem_at_account_site(token, &epoch);
  if (!record) return std::unexpected(record.error());
  SessionView view = session_from_tokens(*record);
  (void)change_in_signin_epoch(epoch, [&] {
    set_session(sess, view);
    set_auth_status(app, CloudAuthStatus::connected(view.user.email, "relay", view.expires_at));
    emit_session_changed(app);
    refresh_tray(app, true);
  });
  return session_view_json(view);
}

}  // namespace corvane
