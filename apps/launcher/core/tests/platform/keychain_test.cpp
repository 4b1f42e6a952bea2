// The token keychain on a real Secret Service (gnome-keyring in the test's
// own D-Bus session, see scripts/session-run.sh).
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "build_config.h"
#include "platform/keychain.h"
#include "src/account/auth.h"

namespace corvane {
namespace {

// Each test starts and ends with both accounts removed under the application-id service, so an
// item left by an earlier run cannot make a read succeed. The removal results are ignored because
// the item may already be absent.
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
  // Every read passes Prompt::Never, so no test waits on a user.
  auto missing = keychain->get(kService, "oauth_tokens", platform::Prompt::Never);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, platform::KeychainError::Kind::NotFound);

  // The value holds a non-ASCII character. The third set writes the same account again and must
  // replace the value, leaving the other account untouched.
  ASSERT_TRUE(keychain->set(kService, "oauth_tokens", "first \u00e9"));
  ASSERT_TRUE(keychain->set(kService, "other", "unrelated"));
  ASSERT_TRUE(keychain->set(kService, "oauth_tokens", "second"));
  auto got = keychain->get(kService, "oauth_tokens", platform::Prompt::Never);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(*got, "second");
  EXPECT_EQ(*keychain->get(kService, "other", platform::Prompt::Never), "unrelated");

  ASSERT_TRUE(keychain->remove(kService, "oauth_tokens"));
  // A second removal reports NotFound rather than success.
  auto again = keychain->remove(kService, "oauth_tokens");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, platform::KeychainError::Kind::NotFound);
  EXPECT_FALSE(keychain->get(kService, "oauth_tokens", platform::Prompt::Never));
  EXPECT_TRUE(keychain->get(kService, "other", platform::Prompt::Never));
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
  // The stored item holds exactly the serialized form of the last tokens stored, so storing again
  // overwrote the item rather than adding a second one.
  EXPECT_EQ(*keychain->get(kService, kTokenAccount, platform::Prompt::Never), write_oauth_tokens(b));

  ASSERT_TRUE(delete_tokens());
  auto gone = load_tokens();
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text(), "No credentials found");
  auto second = delete_tokens();
  ASSERT_FALSE(second);
  // Unlike Keychain::remove, a second delete through the token store reports a Store error, not
  // NotFound.
  EXPECT_EQ(second.error().kind, TokenStoreError::Kind::Store);
}

// Four threads each do five set/get pairs on the same item, and every call must succeed.
TEST_F(SecretServiceKeychain, CallsFromSeveralThreads) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      for (int k = 0; k < 5; ++k) {
        EXPECT_TRUE(keychain->set(kService, "oauth_tokens", "v" + std::to_string(i)));
        EXPECT_TRUE(keychain->get(kService, "oauth_tokens", platform::Prompt::Never));
      }
    });
  for (auto& t : threads) t.join();
  auto last = keychain->get(kService, "oauth_tokens", platform::Prompt::Never);
  ASSERT_TRUE(last);
  // Whichever thread wrote last, the value is "v" plus one digit from 0 to 3, so it is two
  // characters long.
  EXPECT_EQ(last->size(), 2u);
}

// The test session's keyring is unlocked with this password (scripts/session-run.sh).
constexpr char kKeyringPassword[] = "corvane-test";

// Calls a Secret Service method synchronously, with a 10-second timeout. On error it records a
// test failure and returns null, so callers check the result before unreferencing it.
GVariant* call(GDBusConnection* bus, const char* path, const char* iface, const char* method, GVariant* args) {
  GError* error = nullptr;
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", path, iface, method, args, nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (error) {
    ADD_FAILURE() << method << ": " << error->message;
    g_error_free(error);
  }
  return r;
}

// The default collection's object path.
std::string default_collection(GDBusConnection* bus) {
  GVariant* r = call(bus, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "ReadAlias",
                     g_variant_new("(s)", "default"));
  if (!r) return {};
  const gchar* path = nullptr;
  // "&o" borrows the path from r, so it is copied into out before r is released. ReadAlias answers
  // "/" when the alias is unset, which becomes the empty string.
  g_variant_get(r, "(&o)", &path);
  std::string out = path;
  g_variant_unref(r);
  return out == "/" ? std::string() : out;
}

void lock_collection(GDBusConnection* bus, const std::string& collection) {
  const gchar* paths[] = {collection.c_str(), nullptr};
  // "^ao" builds an array of object paths from the null-terminated C array.
  if (GVariant* r = call(bus, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
                         g_variant_new("(^ao)", paths)))
    g_variant_unref(r);
}

// As the keyring's own unlock does once the user has typed the password: no
// prompt of this process's making.
void unlock_collection(GDBusConnection* bus, const std::string& collection) {
  // A "plain" session carries the secret unencrypted. This is why the secret below has empty
  // parameters and the password bytes as they are.
  GVariant* opened = call(bus, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
                          g_variant_new("(sv)", "plain", g_variant_new_string("")));
  ASSERT_TRUE(opened);
  const gchar* session = nullptr;
  GVariant* output = nullptr;
  g_variant_get(opened, "(v&o)", &output, &session);
  GVariant* password = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, kKeyringPassword, std::strlen(kKeyringPassword), 1);
  GVariant* none = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1);
  // The secret struct holds the session path, the parameters, the value and the content type.
  GVariant* master = g_variant_new("(o@ay@ays)", session, none, password, "text/plain");
  if (GVariant* r = call(bus, "/org/freedesktop/secrets", "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                         "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", collection.c_str(), master)))
    g_variant_unref(r);
  // The session path borrowed from opened is no longer needed, so both replies can be released.
  g_variant_unref(output);
  g_variant_unref(opened);
}

// A locked collection: the quiet read and the deletion leave it locked and
// ask nothing (no prompt could open: the session's prompter has no display),
// the watch hears of the unlock, and the same read then gets the secret.
TEST_F(SecretServiceKeychain, ALockedCollectionIsReadWithoutPromptAndItsUnlockIsHeard) {
  ASSERT_TRUE(keychain->set(kService, "oauth_tokens", "kept"));
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_TRUE(bus);
  const std::string collection = default_collection(bus);
  ASSERT_FALSE(collection.empty());

  // The watch is created while this fresh context is the thread default, and the test pumps only
  // this context to let the callback run.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  int heard = 0;
  auto watch = keychain->watch_locks([&] { ++heard; });
  ASSERT_TRUE(watch);
  // Iterates without blocking until the callback has fired or 30 seconds pass. It returns false on
  // timeout, so a missing signal fails the test instead of hanging it.
  auto wait_heard = [&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (heard == 0 && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(context, FALSE);
    return heard > 0;
  };

  lock_collection(bus, collection);
  EXPECT_TRUE(wait_heard());
  auto locked = keychain->get(kService, "oauth_tokens", platform::Prompt::Never);
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().kind, platform::KeychainError::Kind::Locked);
  // Deleting from a locked collection fails with Store, not Locked. The item stays, as the read
  // after the unlock shows.
  auto kept = keychain->remove(kService, "oauth_tokens");
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error().kind, platform::KeychainError::Kind::Store);
  // The failed calls did not unlock anything, so the same read is still Locked.
  EXPECT_EQ(keychain->get(kService, "oauth_tokens", platform::Prompt::Never).error().kind,
            platform::KeychainError::Kind::Locked);

  // The counter is reset so that the next wait counts only the unlock.
  heard = 0;
  unlock_collection(bus, collection);
  EXPECT_TRUE(wait_heard());
  auto got = keychain->get(kService, "oauth_tokens", platform::Prompt::Never);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(*got, "kept");

  // The watch is released before the context it was made under is popped and freed.
  watch.reset();
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  g_object_unref(bus);
}

}  // namespace
}  // namespace corvane
