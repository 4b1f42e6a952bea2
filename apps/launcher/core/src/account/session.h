// The session query and sign-out shared by the page command and the tray item.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "src/account/auth.h"
#include "src/account/auth_state.h"

namespace corvane {

// The page's view of a stored record: e-mail verified, no creation time, the
// user id from the access token's subject (empty when it has none).
SessionView session_from_tokens(const OAuthTokens& tokens);

// The "sub" text of a JWT's payload (strict base64url, no padding), or nothing.
// The signature and the other claims are not looked at.
std::optional<std::string> jwt_subject(std::string_view token);

// Connected with the record's e-mail (or empty) and provider (or "relay").
CloudAuthStatus connected_status(const OAuthTokens& tokens);

// Provider text when present, also when empty; "relay" when absent.
std::string provider_or_relay(const std::optional<std::string>& provider);

}  // namespace corvane
