// The stored token record: writer, strict reader, the store operations and
// their error texts; base64url and the access token's subject.
#include <gtest/gtest.h>

#include "fakes/auth_fixture.h"
#include "lib/base64.h"
#include "src/account/auth.h"
#include "src/account/session.h"

namespace corvane {
namespace {

using testing::AuthFixture;

OAuthTokens record(std::string access, std::string refresh, std::int64_t expires_at,
                   std::optional<std::string> email = std::nullopt, std::optional<std::string> provider = std::nullopt) {
  OAuthTokens t;
  t.access_token = std::move(access);
  t.refresh_token = std::move(refresh);
  t.expires_at = expires_at;
  t.user_email = std::move(email);
  t.provider = std::move(provider);
  return t;
}

TEST(TokenRecordWriter, AllSevenMembersInOrderAbsentAsNull) {
  OAuthTokens t{"a", "r", -7, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(write_oauth_tokens(t),
            R"({"access_token":"a","refresh_token":"r","expires_at":-7,"user_email":null,"provider":null,"supabase_url":null,"supabase_publishable_key":null})");
  auto back = read_oauth_tokens(write_oauth_tokens(t));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, t);

  OAuthTokens full{"a\"", "r\\", 1, "e@x", "", "https://s.example", "k"};
  auto again = read_oauth_tokens(write_oauth_tokens(full));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, full);
}

TEST(TokenRecordReader, AcceptsWhatTheRulesAllow) {
  struct Case {
    const char* text;
    OAuthTokens want;
  } cases[] = {
      {R"( {"access_token":"a","refresh_token":"r","expires_at":5} )", record("a", "r", 5)},
      {R"({"expires_at":-9223372036854775808,"refresh_token":"r","access_token":"a","user_email":null})",
       record("a", "r", INT64_MIN)},
      {R"({"access_token":"a","refresh_token":"r","expires_at":9223372036854775807,"extra":{"x":[1,2.5,null]},"provider":"p"})",
       record("a", "r", INT64_MAX, std::nullopt, "p")},
      {"{\"access_token\":\"\\u00e9\\ud83d\\ude00\",\"refresh_token\":\"r\",\"expires_at\":0}",
       record("\u00e9\U0001F600", "r", 0)},
  };
  for (const auto& c : cases) {
    auto got = read_oauth_tokens(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(TokenRecordReader, RefusesWithTheProblemAndItsPosition) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"access_token":"a","expires_at":1})", "missing field `refresh_token` at line 1 column 35"},
      {R"({"refresh_token":"r","expires_at":1})", "missing field `access_token`"},
      {R"({"access_token":"a","refresh_token":"r"})", "missing field `expires_at`"},
      {R"({"access_token":"a","access_token":"b","refresh_token":"r","expires_at":1})", "duplicate field `access_token`"},
      {R"({"access_token":"a","refresh_token":"r","expires_at":1,"provider":null,"provider":"x"})", "duplicate field `provider`"},
      {R"({"access_token":"a","refresh_token":"r","expires_at":1.7e9})", "invalid type: floating point, expected i64"},
      {R"({"access_token":"a","refresh_token":"r","expires_at":1.0})", "invalid type: floating point, expected i64"},
      {R"({"access_token":"a","refresh_token":"r","expires_at":"1"})", "invalid type: string, expected i64"},
      {R"({"access_token":"a","refresh_token":"r","expires_at":9223372036854775808})", "integer out of range"},
      {R"({"access_token":"a","refresh_token":"r","expires_at":null})", "invalid type: null, expected i64"},
      {R"({"access_token":1,"refresh_token":"r","expires_at":1})", "invalid type: integer, expected a string"},
      {R"({"access_token":null,"refresh_token":"r","expires_at":1})", "invalid type: null, expected a string"},
      {R"({"access_token":"a","refresh_token":"r","expires_at":1,"user_email":false})", "invalid type: boolean, expected a string"},
      {R"(["a","r",1])", "invalid type: sequence, expected struct OAuthTokens at line 1 column 1"},
      {R"("text")", "expected struct OAuthTokens"},
      {R"({"access_token":"a","refresh_token":"r","expires_at":1} x)", "trailing characters at line 1 column 57"},
      {R"({"access_token":"a","refresh_token":"r","expires_at":1}{})", "trailing characters"},
      {"{\n  \"access_token\": \"a\",\n  \"refresh_token\": \"r\",\n  \"expires_at\": 01\n}", "invalid number at line 4 column 18"},
      {R"({"access_token":"a",})", "trailing comma"},
      {R"({"access_token":"a)", "EOF while parsing a string"},
      {"", "EOF while parsing a value at line 1 column 1"},
      {"{\"access_token\":\"\xff\",\"refresh_token\":\"r\",\"expires_at\":1}", "invalid UTF-8"},
      {R"({"access_token":"\ud800","refresh_token":"r","expires_at":1})", "lone surrogate"},
      {"{\"access_token\":\"a\tb\",\"refresh_token\":\"r\",\"expires_at\":1}", "control character"},
  };
  for (const auto& c : cases) {
    auto got = read_oauth_tokens(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_NE(got.error().find(c.error), std::string::npos) << c.text << " -> " << got.error();
    EXPECT_NE(got.error().find(" at line "), std::string::npos) << got.error();
  }
}

TEST(TokenRecordReader, DeepNestingIsAnErrorNotACrash) {
  std::string deep = R"({"access_token":"a","refresh_token":"r","expires_at":1,"x":)" + std::string(100000, '[') +
                     std::string(100000, ']') + "}";
  auto got = read_oauth_tokens(deep);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().find("recursion limit"), std::string::npos);
}

TEST(TokenStoreErrorText, Texts) {
  EXPECT_EQ((TokenStoreError{TokenStoreError::Kind::NotFound, {}}.text()), "No credentials found");
  EXPECT_EQ((TokenStoreError{TokenStoreError::Kind::Store, "denied"}.text()), "Store failed: denied");
  EXPECT_EQ((TokenStoreError{TokenStoreError::Kind::Parse, "x at line 1 column 2"}.text()),
            "Parse failed: x at line 1 column 2");
}

class TokenStore : public AuthFixture {};

TEST_F(TokenStore, StoreLoadReplaceDelete) {
  auto a = testing::sample_tokens(10);
  ASSERT_TRUE(store_tokens(a));
  auto b = a;
  b.access_token = "second";
  ASSERT_TRUE(store_tokens(b));
  EXPECT_EQ(keychain->size(), 1u);
  auto loaded = load_tokens();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, b);
  EXPECT_EQ(*stored_text(), write_oauth_tokens(b));

  ASSERT_TRUE(delete_tokens());
  auto missing = load_tokens();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, TokenStoreError::Kind::NotFound);
  auto again = delete_tokens();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, TokenStoreError::Kind::Store);
  EXPECT_EQ(again.error().text(), "Store failed: no matching item");
}

TEST_F(TokenStore, LoadFailuresAreNotFoundOrParse) {
  keychain->fail_get = true;
  auto locked = load_tokens();
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().text(), "No credentials found");
  keychain->fail_get = false;

  keychain->put_raw(build::kApplicationId, kTokenAccount, R"({"access_token":"a","expires_at":1})");
  auto bad = load_tokens();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, TokenStoreError::Kind::Parse);
  EXPECT_EQ(bad.error().text().rfind("Parse failed: missing field `refresh_token` at line 1 column", 0), 0u)
      << bad.error().text();
  // An unreadable record stays where it is.
  EXPECT_TRUE(stored_text());

  keychain->fail_set = true;
  auto refused = store_tokens(testing::sample_tokens(1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Store failed: write refused");
}

TEST_F(TokenStore, ExtraMemberLoadsAndIsDroppedAtTheNextStore) {
  keychain->put_raw(build::kApplicationId, kTokenAccount,
                    R"({"access_token":"a","refresh_token":"r","expires_at":3,"added_later":{"v":2}})");
  auto loaded = load_tokens();
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(store_tokens(*loaded));
  EXPECT_EQ(stored_text()->find("added_later"), std::string::npos);
}

TEST_F(TokenStore, WritesInAnOldEpochAreDropped) {
  auto epoch = signin_epoch();
  ASSERT_TRUE(store_tokens(testing::sample_tokens(1)));
  ASSERT_TRUE(delete_tokens_new_epoch());
  auto late = store_tokens_in_epoch(testing::sample_tokens(2), epoch);
  ASSERT_TRUE(late);
  EXPECT_FALSE(*late);
  EXPECT_FALSE(stored_text());

  auto current = signin_epoch();
  auto now_ok = store_tokens_in_epoch(testing::sample_tokens(3), current);
  ASSERT_TRUE(now_ok);
  EXPECT_TRUE(*now_ok);
  ASSERT_TRUE(store_tokens_new_epoch(testing::sample_tokens(4)));
  auto del = delete_tokens_in_epoch(current);
  ASSERT_TRUE(del);
  EXPECT_FALSE(*del);
  EXPECT_EQ(stored()->expires_at, 4);
}

TEST(Base64Url, StrictDecode) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {
      {"", std::string()},
      {"YQ", std::string("a")},
      {"YWI", std::string("ab")},
      {"YWJj", std::string("abc")},
      {"-_8", std::string("\xfb\xff")},
      {"YQ==", std::nullopt},   // padding
      {"YR", std::nullopt},     // unused low bits set (2 chars)
      {"YWJ", std::nullopt},    // unused low bits set (3 chars)
      {"YWJjZ", std::nullopt},  // length % 4 == 1
      {"+/8", std::nullopt},    // standard alphabet
      {"YW J", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(base64::decode_url_nopad(c.in), c.out) << c.in;
}

TEST(Base64, EncodeRoundTrips) {
  EXPECT_EQ(base64::encode(""), "");
  EXPECT_EQ(base64::encode("f"), "Zg==");
  EXPECT_EQ(base64::encode("fo"), "Zm8=");
  EXPECT_EQ(base64::encode("foo"), "Zm9v");
  EXPECT_EQ(base64::encode("\xfb\xff"), "+/8=");
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (std::size_t n = 0; n < all.size(); n += 37)
    EXPECT_EQ(base64::decode_url_nopad(base64::encode_url_nopad(all.substr(0, n))), all.substr(0, n));
}

TEST(JwtSubject, OnlyAStrictThreeSegmentTokenWithAStringSub) {
  using testing::make_jwt;
  auto seg = [](const std::string& s) { return base64::encode_url_nopad(s); };
  struct Case {
    std::string token;
    std::optional<std::string> sub;
  } cases[] = {
      {make_jwt(R"({"sub":"user-1","exp":1})"), "user-1"},
      {make_jwt(R"( {"sub":"a","sub":"b"} )"), "b"},
      {make_jwt(R"({"sub":"a","sub":2})"), std::nullopt},
      {make_jwt(R"({"sub":12})"), std::nullopt},
      {make_jwt(R"({"sub":null})"), std::nullopt},
      {make_jwt(R"({"name":"x"})"), std::nullopt},
      {make_jwt(R"(["sub"])"), std::nullopt},
      {make_jwt(R"({"sub":"a"} x)"), std::nullopt},
      {make_jwt(R"({"sub":"a")"), std::nullopt},
      {"h." + seg(R"({"sub":"a"})"), std::nullopt},                  // two segments
      {"h." + seg(R"({"sub":"a"})") + ".s.x", std::nullopt},         // four segments
      {"h." + seg(R"({"sub":"a"})") + "==.s", std::nullopt},         // padding
      {"h.eyJzdWIiOiJhIn0+.s", std::nullopt},                         // '+'
      {"h.eyJz/WIiOiJhIn0.s", std::nullopt},                          // '/'
      {"h.eyJzd.s", std::nullopt},                                    // length 5
      {"h..s", std::nullopt},                                         // empty payload
      {"..", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(jwt_subject(c.token), c.sub) << c.token;
}

}  // namespace
}  // namespace corvane
