// The token keychain on a real Secret Service (gnome-keyring in the test's
// own D-Bus session, see scripts/session-run.sh).
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "build_config.h"
#include "platform/keychain.h"
#include "src/account/auth.h"

namespace corvane {
namespace {

class SecretServiceKeychain : public ::testing::Test {
 protected:
  void SetUp() override {
    keychain = platform::make_secret_service_keychain();
    (void)keychain->remove(kService, "oauth_tokens");
    (void)keychain->remove(kService, "other");
  }
  void TearDown() override {
    (void)keychain->remove(kService, "oauth_tokens");
    (void)keychain->remove(kService, "other");
  }
  const std::string kService{build::kApplicationId};
  std::shared_ptr<platform::Keychain> keychain;
};

TEST_F(SecretServiceKeychain, SetGetReplaceRemove) {
  auto missing = keychain->get(kService, "oauth_tokens");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, platform::KeychainError::Kind::NotFound);

  ASSERT_TRUE(keychain->set(kService, "oauth_tokens", "first \u00e9"));
  ASSERT_TRUE(keychain->set(kService, "other", "unrelated"));
  ASSERT_TRUE(keychain->set(kService, "oauth_tokens", "second"));
  auto got = keychain->get(kService, "oauth_tokens");
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(*got, "second");
  EXPECT_EQ(*keychain->get(kService, "other"), "unrelated");

  ASSERT_TRUE(keychain->remove(kService, "oauth_tokens"));
  auto again = keychain->remove(kService, "oauth_tokens");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, platform::KeychainError::Kind::NotFound);
  EXPECT_FALSE(keychain->get(kService, "oauth_tokens"));
  EXPECT_TRUE(keychain->get(kService, "other"));
}

TEST_F(SecretServiceKeychain, TheTokenStoreKeepsOneItemAcrossStores) {
  platform::set_token_keychain(nullptr);  // the real Secret Service
  OAuthTokens a{"at", "rt", 1700000000, "a@b.c", "relay", std::nullopt, std::nullopt};
  ASSERT_TRUE(store_tokens(a));
  auto b = a;
  b.access_token = "at-2";
  ASSERT_TRUE(store_tokens(b));
  auto loaded = load_tokens();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, b);
  EXPECT_EQ(*keychain->get(kService, kTokenAccount), write_oauth_tokens(b));

  ASSERT_TRUE(delete_tokens());
  auto gone = load_tokens();
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text(), "No credentials found");
  auto second = delete_tokens();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, TokenStoreError::Kind::Store);
}

TEST_F(SecretServiceKeychain, CallsFromSeveralThreads) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      for (int k = 0; k < 5; ++k) {
        EXPECT_TRUE(keychain->set(kService, "oauth_tokens", "v" + std::to_string(i)));
        EXPECT_TRUE(keychain->get(kService, "oauth_tokens"));
      }
    });
  for (auto& t : threads) t.join();
  auto last = keychain->get(kService, "oauth_tokens");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->size(), 2u);
}

}  // namespace
}  // namespace corvane
