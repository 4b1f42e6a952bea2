// Secret Service keychain through libsecret. Items use the application
// identifier as schema name, with the attributes "service" and "account".
#include <libsecret/secret.h>

#include <mutex>

#include "build_config.h"
#include "platform/keychain.h"

namespace corvane::platform {
namespace {

const SecretSchema* schema() {
  static const std::string name(build::kApplicationId);
  static const SecretSchema s = {
      name.c_str(),
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

KeychainError store_error(GError* error, const char* fallback) {
  std::string text = error && error->message ? error->message : fallback;
  if (error) g_error_free(error);
  return {KeychainError::Kind::Store, std::move(text)};
}

class SecretServiceKeychain : public Keychain {
 public:
  std::expected<std::string, KeychainError> get(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mu_);
    std::string svc(service), acct(account);
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", svc.c_str(), "account",
                                                acct.c_str(), nullptr);
    if (error) return std::unexpected(store_error(error, "Secret Service lookup failed"));
    if (!secret) return std::unexpected(KeychainError{KeychainError::Kind::NotFound, "no matching item in the Secret Service"});
    std::string text(secret);
    bool utf8 = g_utf8_validate(secret, -1, nullptr);
    secret_password_free(secret);
    if (!utf8) return std::unexpected(KeychainError{KeychainError::Kind::Store, "the stored secret is not UTF-8 text"});
    return text;
  }

  std::expected<void, KeychainError> set(std::string_view service, std::string_view account,
                                         std::string_view secret) override {
    std::lock_guard lock(mu_);
    std::string svc(service), acct(account), value(secret);
    std::string label = std::string(build::kApplicationId) + " (" + acct + ")";
    GError* error = nullptr;
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                             nullptr, &error, "service", svc.c_str(), "account", acct.c_str(), nullptr);
    std::fill(value.begin(), value.end(), '\0');
    if (!ok || error) return std::unexpected(store_error(error, "Secret Service refused the item"));
    return {};
  }

  std::expected<void, KeychainError> remove(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mu_);
    std::string svc(service), acct(account);
    GError* error = nullptr;
    gboolean removed =
        secret_password_clear_sync(schema(), nullptr, &error, "service", svc.c_str(), "account", acct.c_str(), nullptr);
    if (error) return std::unexpected(store_error(error, "Secret Service delete failed"));
    if (!removed) {
      // Nothing deleted is not nothing there: a locked item is left alone
      // without an error. Looked for without unlocking, so no prompt opens.
      GList* found = secret_password_search_sync(schema(), SECRET_SEARCH_ALL, nullptr, &error, "service", svc.c_str(),
                                                 "account", acct.c_str(), nullptr);
      const bool still_there = found != nullptr;
      g_list_free_full(found, g_object_unref);
      if (error) return std::unexpected(store_error(error, "Secret Service delete failed"));
      if (still_there) return std::unexpected(KeychainError{KeychainError::Kind::Store, "the item is locked"});
      return std::unexpected(KeychainError{KeychainError::Kind::NotFound, "no matching item in the Secret Service"});
    }
    return {};
  }

 private:
  // libsecret's sync calls each run a private loop; one at a time keeps them simple.
  std::mutex mu_;
};

std::mutex g_mu;
std::shared_ptr<Keychain> g_override;

}  // namespace

std::shared_ptr<Keychain> make_secret_service_keychain() { return std::make_shared<SecretServiceKeychain>(); }

std::shared_ptr<Keychain> token_keychain() {
  std::lock_guard lock(g_mu);
  if (g_override) return g_override;
  static std::shared_ptr<Keychain> real = make_secret_service_keychain();
  return real;
}

void set_token_keychain(std::shared_ptr<Keychain> keychain) {
  std::lock_guard lock(g_mu);
  g_override = std::move(keychain);
}

}  // namespace corvane::platform
