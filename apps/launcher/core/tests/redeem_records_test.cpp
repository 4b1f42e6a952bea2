// Strict readers of the account site's redeem reply.
#include <gtest/gtest.h>

#include "lib/base64.h"
#include "src/account/auth.h"
#include "src/account/redeem.h"
#include "src/account/relay.h"
#include "src/account/session.h"

namespace corvane {
namespace {

// kValue nests kUser; value_record() is the struct that reading kValue must produce.
const std::string kUser = R"({"id":"u1","email":"a@b.c","email_verified":true,"created_at":"2024"})";
const std::string kValue = R"({"access_token":"at","refresh_token":"rt","expires_at":1700000000,"user":)" + kUser +
                           R"(,"supabase_url":"https://s.example","supabase_publishable_key":"pk"})";

// Fields in struct order: tokens, expiry, user (id, email, verified, created), site URL and key.
RelayRedeemValue value_record() {
  return {"at", "rt", 1700000000, {"u1", "a@b.c", true, "2024"}, "https://s.example", "pk"};
}

// Accepted forms: unknown fields and surrounding whitespace are ignored, and a missing or null
// value reads as no value. The array form is positional [ok, value, error], even inside value and
// user. A short user array fills email_verified with false and created_at with "". Escaped keys
// are decoded before matching.
TEST(RedeemRecords, AcceptedForms) {
  struct Case {
    std::string body;
    RelayApiEnvelope want;
  } cases[] = {
      {R"({"ok":true,"value":)" + kValue + "}", {true, value_record(), std::nullopt}},
      {std::string(" \t\r\n") + R"({"extra":[1,{"x":null}],"ok":true,"value":)" +
           R"({"z":1,"access_token":"at","refresh_token":"rt","expires_at":1700000000,"user":{"id":"u1","email":"a@b.c","email_verified":true,"created_at":"2024","more":"x"},"supabase_url":"https://s.example","supabase_publishable_key":"pk"}})" + "\n",
       {true, value_record(), std::nullopt}},
      {R"({"ok":true,"value":null})", {true, std::nullopt, std::nullopt}},
      {R"({"ok":true})", {true, std::nullopt, std::nullopt}},
      {R"({"ok":false,"error":{"code":"c","message":"m"}})", {false, std::nullopt, RelayApiError{"c", "m"}}},
      {R"({"ok":false,"error":null,"value":null})", {false, std::nullopt, std::nullopt}},
      {"[true," + kValue + "]", {true, value_record(), std::nullopt}},
      {"[false]", {false, std::nullopt, std::nullopt}},
      {R"([false,null,["c","m"]])", {false, std::nullopt, RelayApiError{"c", "m"}}},
      {R"({"ok":true,"value":["at","rt",-5,["u1","a@b.c"],"",""]})",
       {true, RelayRedeemValue{"at", "rt", -5, {"u1", "a@b.c", false, ""}, "", ""}, std::nullopt}},
      {R"({"ok":true,"value":{"access_token":"at","refresh_token":"rt","expires_at":1,"user":{"id":"u","email":"e"},"supabase_url":"","supabase_publishable_key":""}})",
       {true, RelayRedeemValue{"at", "rt", 1, {"u", "e", false, ""}, "", ""}, std::nullopt}},
      {R"({"o\u006b":true})", {true, std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    auto got = read_relay_api_envelope(c.body);
    ASSERT_TRUE(got) << c.body << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.body;
  }
}

// Each refusal message must contain the given fragment. value_with swaps the first match of `from`
// in kValue.
TEST(RedeemRecords, RefusedBodies) {
  auto value_with = [](const std::string& from, const std::string& to) {
    std::string v = kValue;
    v.replace(v.find(from), from.size(), to);
    return R"({"ok":true,"value":)" + v + "}";
  };
  struct Case {
    std::string body;
    const char* why;
  } cases[] = {
      {"", "EOF"},
      {"  \n", "EOF"},
      {R"({"value":)" + kValue + "}", "missing field `ok`"},
      {R"({"ok":"true"})", "invalid type: string, expected a boolean"},
      {R"({"ok":true,"ok":true})", "duplicate field `ok`"},
      {R"({"ok":true,"value":null,"value":)" + kValue + "}", "duplicate field `value`"},
      {R"({"ok":null})", "invalid type: null"},
      {value_with(R"("email":"a@b.c",)", ""), "missing field `email`"},
      {value_with(R"("email_verified":true)", R"("email_verified":null)"), "invalid type: null, expected a boolean"},
      {value_with("1700000000", "1700000000.5"), "invalid type: floating point, expected i64"},
      {value_with("1700000000", "1.7e9"), "invalid type: floating point, expected i64"},
      {value_with("1700000000", R"("1700000000")"), "invalid type: string, expected i64"},
      {value_with("1700000000", "9223372036854775808"), "out of range"},
      {value_with("1700000000", "-9223372036854775809"), "out of range"},
      {value_with(R"("supabase_url":"https://s.example",)", ""), "missing field `supabase_url`"},
      {value_with(kUser, "null"), "invalid type: null, expected struct RelayUser"},
      {value_with(kUser, R"(["u1"])"), "invalid length 1, expected struct RelayUser"},
      {value_with(kUser, R"(["u1","e",false,"",1])"), "trailing elements"},
      {R"({"ok":false,"error":{"message":"m"}})", "missing field `code`"},
      {R"({"ok":false,"value":{"access_token":1}})", "invalid type: integer, expected a string"},
      {R"({"ok":false,"value":"nope"})", "expected struct RelayRedeemValue"},
      {"[]", "invalid length 0, expected struct RelayApiEnvelope"},
      {"[true,null,null,null]", "trailing elements"},
      {R"({"ok":true}{"ok":true})", "trailing characters"},
      {R"({"ok":true} 1)", "trailing characters"},
      {R"("ok")", "expected struct RelayApiEnvelope"},
      {"<html><body>502 Bad Gateway</body></html>", "expected value"},
      {R"({"ok":true,"value":{"access_token":"at","refresh_tok)", "EOF"},
      {R"({"ok":tru})", "expected value"},
      {R"({'ok':true})", "key must be a string"},
      {R"({"ok":true,"x":)" + std::string(1 << 20, '['), "recursion limit"},
      {std::string(1 << 20, '['), "invalid type: sequence, expected a boolean"},
  };
  for (const auto& c : cases) {
    auto got = read_relay_api_envelope(c.body);
    ASSERT_FALSE(got) << c.body.substr(0, 200);
    EXPECT_NE(got.error().find(c.why), std::string::npos) << c.body.substr(0, 200) << " -> " << got.error();
  }
}

TEST(RedeemRecords, HugeBodiesAreReadOrRefusedWithoutTrouble) {
  // An 8 MiB string in an unknown field is read. A 4 MiB run of digits in an unterminated array is
  // refused.
  std::string padded = R"({"ok":false,"pad":")" + std::string(8 << 20, 'x') + R"("})";
  auto got = read_relay_api_envelope(padded);
  ASSERT_TRUE(got) << got.error();
  EXPECT_FALSE(got->ok);
  std::string many = "[" + std::string(4 << 20, '1');
  EXPECT_FALSE(read_relay_api_envelope(many));
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// Mutated bodies (flipped, cut, repeated and inserted bytes) from a fixed seed:
// every reader gives an answer, and a token record it accepts writes back to
// the same record.
TEST(HostileInput, MutatedBodiesNeverBreakTheReaders) {
  // Seeds: an envelope with both value and error, a token record, and callback URLs.
  const std::string seeds[] = {
      R"({"ok":true,"value":)" + kValue + R"(,"error":{"code":"c","message":"m"}})",
      R"({"access_token":"a","refresh_token":"r","expires_at":-12,"user_email":"e","provider":null,"x":[{"y":1e5}]})",
      R"(["corvane://auth/callback?token=a%20b&x=1#f","corvane-brisel://u@auth:1/callback?token=t"])",
  };
  // xorshift64 from a fixed nonzero seed, so all 6000 rounds are the same on every run.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  // JSON punctuation, digits, the letters of true/false/null and a few control and non-ASCII
  // bytes; sizeof minus one leaves out the closing NUL.
  const char alphabet[] = "{}[]\":,\\ 0123456789-.eE+tfnul\x01\xc3\xa9\xff";
  for (int round = 0; round < 6000; ++round) {
    std::string s = seeds[round % 3];
    // One to four edits per round; edits stop once a truncation empties the string.
    int edits = 1 + static_cast<int>(next() % 4);
    for (int e = 0; e < edits && !s.empty(); ++e) {
      std::size_t at = next() % s.size();
      switch (next() % 4) {
        case 0: s[at] = alphabet[next() % (sizeof alphabet - 1)]; break;
        case 1: s.resize(at); break;
        // Repeats up to 15 bytes starting at `at` in place.
        case 2: s.insert(at, s.substr(at, next() % 16)); break;
        default: s.insert(at, 1, alphabet[next() % (sizeof alphabet - 1)]);
      }
    }
    (void)read_relay_api_envelope(s);
    (void)callback_token(s);
    (void)jwt_subject("h." + base64::encode_url_nopad(s) + ".s");
    // Any token record that is accepted must read back equal after being written out.
    if (auto t = read_oauth_tokens(s)) {
      auto again = read_oauth_tokens(write_oauth_tokens(*t));
      ASSERT_TRUE(again) << s;
      EXPECT_EQ(*again, *t) << s;
    }
  }
}

}  // namespace
}  // namespace corvane
