// The stored token record's JSON form and its strict reader.
#include <nlohmann/json.hpp>

#include "lib/strict_json.h"
#include "src/account/auth.h"
#include "src/account/record_reader.h"

namespace corvane {
namespace {

namespace sj = strict_json;

// Serializes one string as a compact JSON string literal. With ensure_ascii off, non-ASCII UTF-8
// stays as raw bytes, and the replace handler turns invalid UTF-8 into U+FFFD instead of throwing,
// so writing a record cannot fail on bad text.
std::string quoted(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// An absent optional is written as JSON null, not left out, so every record has all seven members.
std::string optional_text(const std::optional<std::string>& v) { return v ? quoted(*v) : "null"; }

}  // namespace

// The text is assembled by hand, so members always appear in this fixed order; expires_at is
// written as a bare integer.
std::string write_oauth_tokens(const OAuthTokens& t) {
  return R"({"access_token":)" + quoted(t.access_token) + R"(,"refresh_token":)" + quoted(t.refresh_token) +
         R"(,"expires_at":)" + std::to_string(t.expires_at) + R"(,"user_email":)" + optional_text(t.user_email) +
         R"(,"provider":)" + optional_text(t.provider) + R"(,"supabase_url":)" + optional_text(t.supabase_url) +
         R"(,"supabase_publishable_key":)" + optional_text(t.supabase_publishable_key) + "}";
}

// Each member reader is a closure that writes into a member of the local record `t`, so the table
// and `t` must share this scope. Any error from the record reader or from the cursor's final check
// becomes the returned error text.
std::expected<OAuthTokens, std::string> read_oauth_tokens(std::string_view text) {
  using records::Field;
  sj::Cursor c(text);
  OAuthTokens t;
  // Returns a reader bound to one string slot; on failure the slot keeps its old value.
  auto text_into = [](std::string& slot) {
    return [&slot](sj::Cursor& cur) -> sj::Result<void> {
      auto v = records::read_text(cur);
      if (!v) return std::unexpected(v.error());
      slot = std::move(*v);
      return {};
    };
  };
  auto optional_into = [](std::optional<std::string>& slot) {
    return [&slot](sj::Cursor& cur) -> sj::Result<void> {
      auto v = records::read_optional_text(cur);
      if (!v) return std::unexpected(v.error());
      slot = std::move(*v);
      return {};
    };
  };
  // The three members that have plain readers are marked true; the four optional members are
  // marked false.
  const Field fields[] = {
      {"access_token", true, text_into(t.access_token)},
      {"refresh_token", true, text_into(t.refresh_token)},
      {"expires_at", true,
       [&t](sj::Cursor& cur) -> sj::Result<void> {
         auto v = records::read_i64(cur);
         if (!v) return std::unexpected(v.error());
         t.expires_at = *v;
         return {};
       }},
      {"user_email", false, optional_into(t.user_email)},
      {"provider", false, optional_into(t.provider)},
      {"supabase_url", false, optional_into(t.supabase_url)},
      {"supabase_publishable_key", false, optional_into(t.supabase_publishable_key)},
  };
  if (auto r = records::read_record(c, "struct OAuthTokens", fields, false); !r) return std::unexpected(r.error().text());
  if (auto r = c.finish(); !r) return std::unexpected(r.error().text());
  return t;
}

}  // namespace corvane
