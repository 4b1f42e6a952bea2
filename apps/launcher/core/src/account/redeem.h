// The redeem of a browser sign-in at the account site: the reply records and
// their strict readers, the exchange itself, and its two entry points (the
// deep-link task and the complete_relay command, src/app/commands.h).
#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "src/account/auth.h"

namespace corvane {

struct RelayUser {
  std::string id;
  std::string email;
  bool email_verified = false;
  std::string created_at;
  bool operator==(const RelayUser&) const = default;
};

struct RelayRedeemValue {
  std::string access_token;
  std::string refresh_token;
  std::int64_t expires_at = 0;
  RelayUser user;
  std::string supabase_url;
  std::string supabase_publishable_key;
  bool operator==(const RelayRedeemValue&) const = default;
};

struct RelayApiError {
  std::string code;
  std::string message;
  bool operator==(const RelayApiError&) const = default;
};

struct RelayApiEnvelope {
  bool ok = false;
  std::optional<RelayRedeemValue> value;
  std::optional<RelayApiError> error;
  bool operator==(const RelayApiEnvelope&) const = default;
};

// Strict readers of the reply body (object or array form of every record).
// The error text is internal: it is never shown, logged or sent.
std::expected<RelayApiEnvelope, std::string> read_relay_api_envelope(std::string_view body);

// POSTs the token to the account site (within exchange_limits()), reads the
// reply and stores the new record; the stored record (and the sign-in epoch it
// was stored in, when asked), or the failure text. A text of the site's is
// quoted as a short prefix.
std::expected<OAuthTokens, std::string> redeem_at_account_site(const std::string& token,
                                                                std::uint64_t* epoch = nullptr);

// Body of the deep-link redeem task: signs in, or sets the Error status.
void redeem_relay_token(shell::App& app, const std::string& token);

}  // namespace corvane
