/*
 * Renews a stored token record by posting its refresh token to the hosted service's token
 * endpoint, then stores the new record under a sign-in epoch. The service address and key come
 * from the record when it has them, otherwise from environment variables. Each way of failing maps
 * to one RefreshError kind: configuration problems are caught before any network use, client and
 * reply problems come from the HTTP layer, and store problems come from the keychain write. The
 * reply is read leniently, and only the two tokens and the lifetime are taken from it.
 */
#include "src/account/token_refresh.h"

#include <cstdlib>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "lib/http_client.h"
#include "lib/strict_json.h"
#include "lib/text.h"
#include "lib/url.h"

namespace corvane {
namespace {

namespace sj = strict_json;

// One message covers both a missing address and a missing key.
const char kConfigMissing[] = "Auth refresh configuration missing; sign in again";

// Unset or non-UTF-8 gives nothing, but a set, empty variable gives an empty string, which counts
// as present.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !text::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

// An empty stored value counts as absent, so the environment fallback is used instead.
std::optional<std::string> non_empty(const std::optional<std::string>& v) {
  if (v && !v->empty()) return v;
  return std::nullopt;
}

// A byte below 0x20 other than tab, or DEL, cannot go into a header value.
bool valid_header_value(std::string_view v) {
  // Bytes of 0x80 and above pass, so a UTF-8 key is accepted.
  for (unsigned char c : v)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

// The status stays 0 for every kind but Status.
RefreshError fail(RefreshError::Kind kind, std::string text, long status = 0) { return {kind, status, std::move(text)}; }

// A member is set only when its last occurrence in the reply had the expected JSON kind.
struct ReplyTokens {
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::int64_t> expires_in;
};

// The members of a refresh reply that matter; a later repeated member
// replaces an earlier one. Errors only for text that is not JSON.
sj::Result<ReplyTokens> read_reply(std::string_view body) {
  sj::Cursor c(body);
  ReplyTokens out;
  // A reply that is not an object is skipped whole and yields no tokens, which the caller then
  // reports as a missing access_token.
  auto k = c.peek();
  if (!k) return std::unexpected(k.error());
  if (*k != sj::Kind::Object) {
    if (auto r = c.skip_value(); !r) return std::unexpected(r.error());
  } else {
    if (auto r = c.begin_object(); !r) return std::unexpected(r.error());
    for (;;) {
      auto key = c.next_key();
      if (!key) return std::unexpected(key.error());
      if (!*key) break;
      auto vk = c.peek();
      if (!vk) return std::unexpected(vk.error());
      const std::string& name = **key;
      if (name == "access_token" || name == "refresh_token") {
        auto& slot = name == "access_token" ? out.access_token : out.refresh_token;
        // The slot is cleared before its kind is checked, so {"access_token":"a","access_token":1}
        // leaves the access token absent.
        slot.reset();
        if (*vk == sj::Kind::String) {
          auto s = c.read_string();
          if (!s) return std::unexpected(s.error());
          slot = std::move(*s);
          continue;
        }
      } else if (name == "expires_in") {
        out.expires_in.reset();
        if (*vk == sj::Kind::Number) {
          auto n = c.read_number();
          if (!n) return std::unexpected(n.error());
          // Only integer syntax that fits is kept; 3600.0 or an overflowing number leaves
          // expires_in absent, so the default lifetime applies.
          if (n->integer_syntax && n->value) out.expires_in = *n->value;
          continue;
        }
      }
      // Unknown members, and known ones of the wrong kind, are skipped.
      if (auto r = c.skip_value(); !r) return std::unexpected(r.error());
    }
  }
  if (auto r = c.finish(); !r) return std::unexpected(r.error());
  return out;
}

// On overflow, clamps in the direction of b; for example, a huge expires_in yields INT64_MAX
// rather than wrapping to the past.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out;
  if (__builtin_add_overflow(a, b, &out))
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

}  // namespace

std::expected<OAuthTokens, RefreshError> refresh_stored_tokens(const OAuthTokens& stored) {
  // Takes the epoch at the moment of the call, so a sign-out or new sign-in that happens during
  // the request makes the store step report Superseded.
  return refresh_stored_tokens(stored, signin_epoch());
}

std::expected<OAuthTokens, RefreshError> refresh_stored_tokens(const OAuthTokens& stored, std::uint64_t epoch) {
  using K = RefreshError::Kind;
  auto base = non_empty(stored.supabase_url);
  if (!base) base = env_text("NEXT_PUBLIC_SUPABASE_URL");
  if (!base) return std::unexpected(fail(K::Configuration, kConfigMissing));
  auto key = non_empty(stored.supabase_publishable_key);
  // Key sources are tried in order: the record, then the publishable variable, then the anon
  // variable.
  if (!key) key = env_text("NEXT_PUBLIC_SUPABASE_PUBLISHABLE_KEY");
  if (!key) key = env_text("NEXT_PUBLIC_SUPABASE_ANON_KEY");
  if (!key) return std::unexpected(fail(K::Configuration, kConfigMissing));

  // An address or key that cannot be used fails as the client's builder
  // error, before anything reaches the network.
  http::Error builder;
  builder.kind = http::Error::Kind::Builder;
  const std::string address = *base + "/auth/v1/token?grant_type=refresh_token";
  auto parsed = url::parse(address);
  // These local failures reuse the HTTP client's builder-error text; when the URL parsed but has
  // no host, that text carries the URL.
  if (!parsed) return std::unexpected(fail(K::Configuration, "Refresh request failed: " + builder.text()));
  if (!parsed->host()) {
    builder.url = parsed->href();
    return std::unexpected(fail(K::Configuration, "Refresh request failed: " + builder.text()));
  }
  if (!valid_header_value(*key)) return std::unexpected(fail(K::Configuration, "Refresh request failed: " + builder.text()));

  http::Request req;
  req.method = "POST";
  req.url = parsed->href();
  req.headers = {{"apikey", *key}, {"content-type", "application/json"}};
  req.body = nlohmann::json{{"refresh_token", stored.refresh_token}}.dump(-1, ' ', false,
                                                                          nlohmann::json::error_handler_t::replace);
  req.redirects = http::Redirects::HttpsOnly;
  // The token in the body (and the key header) is for this origin only.
  req.same_origin_redirects = true;
  req.connect_timeout = exchange_limits().connect;
  req.total_timeout = exchange_limits().total;
  // The body of a refused refresh is not read.
  req.on_head = [](const http::Head& head) { return head.status >= 200 && head.status <= 299; };
  req.max_body = kMaxAccountReplyBytes;

  auto response = http::perform(req);
  if (!response) {
    using EK = http::Error::Kind;
    EK kind = response.error().kind;
    // Body, decode and size failures are Reply errors and client builder failures are
    // Configuration errors; everything else is a Request error, which definite() lets pass.
    if (kind == EK::Body || kind == EK::Decode || kind == EK::TooLarge)
      return std::unexpected(fail(K::Reply, "Failed to parse refresh response: " + response.error().text()));
    if (kind == EK::Builder) return std::unexpected(fail(K::Configuration, "Refresh request failed: " + response.error().text()));
    return std::unexpected(fail(K::Request, "Refresh request failed: " + response.error().text()));
  }
  long status = response->status();
  if (status < 200 || status > 299)
    return std::unexpected(fail(K::Status, "Refresh returned status " + http::status_text(status), status));

  auto reply = read_reply(response->body);
  if (!reply) {
    http::Error decode;
    decode.kind = http::Error::Kind::Decode;
    // The parser's own message is dropped, and a fresh decode error supplies the text.
    return std::unexpected(fail(K::Reply, "Failed to parse refresh response: " + decode.text()));
  }
  if (!reply->access_token) return std::unexpected(fail(K::Reply, "No access_token in refresh response"));
  if (!reply->refresh_token) return std::unexpected(fail(K::Reply, "No refresh_token in refresh response"));

  OAuthTokens next;
  next.access_token = std::move(*reply->access_token);
  next.refresh_token = std::move(*reply->refresh_token);
  // With no usable expires_in the lifetime defaults to 3600 s; for example, now = 1000 gives
  // expires_at = 4600.
  next.expires_at = saturating_add(unix_now(), reply->expires_in.value_or(3600));
  next.user_email = stored.user_email;
  next.provider = stored.provider;
  // The address and key actually used are written into the record, so later refreshes do not
  // depend on the environment.
  next.supabase_url = *base;
  next.supabase_publishable_key = *key;

  auto written = store_tokens_in_epoch(next, epoch);
  if (!written) return std::unexpected(fail(K::Store, "Failed to store refreshed tokens: " + written.error().text()));
  // A false result means the epoch moved on and nothing was written; the fresh tokens are not
  // returned then.
  if (!*written) return std::unexpected(fail(K::Superseded, "Signed out or signed in anew during the refresh"));
  return next;
}

}  // namespace corvane
