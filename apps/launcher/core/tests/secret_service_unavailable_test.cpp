// Without a Secret Service there is no plain-text fallback: the store fails
// with the keychain's text and loading finds no record.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/keychain.h"
#include "src/account/auth.h"

namespace corvane {
namespace {

TEST(NoSecretService, StoreFailsAndLoadFindsNothing) {
  // Before the first libsecret call: a session bus that does not exist.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvane-test-bus", 1);
  auto home = std::filesystem::temp_directory_path() / ("corvane-nokeyring-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  platform::set_token_keychain(nullptr);

  OAuthTokens t{"access-secret-xyz", "refresh-secret-xyz", 1, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  auto stored = store_tokens(t);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().kind, TokenStoreError::Kind::Store);
  EXPECT_EQ(stored.error().text().rfind("Store failed: ", 0), 0u);
  EXPECT_GT(stored.error().text().size(), std::string("Store failed: ").size());
  EXPECT_EQ(stored.error().text().find("secret-xyz"), std::string::npos);

  auto loaded = load_tokens();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().text(), "No credentials found");
  // Nothing was written anywhere in the home folder instead.
  EXPECT_TRUE(std::filesystem::is_empty(home));
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace corvane
