// One secret per (service, account) in the user's keychain. The Linux
// implementation is the Secret Service (libsecret); unit tests swap in an
// in-memory store. There is no plain-text fallback: without a Secret Service
// every call fails.
#pragma once
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace corvane::platform {

struct KeychainError {
  enum class Kind {
    NotFound,  // no item for that service and account
    Store,     // the keychain refused, is unreachable, or held unusable data
  };
  Kind kind;
  std::string text;  // the keychain layer's description; never holds the secret
};

class Keychain {
 public:
  virtual ~Keychain() = default;
  // The secret's UTF-8 text.
  virtual std::expected<std::string, KeychainError> get(std::string_view service, std::string_view account) = 0;
  // Afterwards exactly one item holds `secret`.
  virtual std::expected<void, KeychainError> set(std::string_view service, std::string_view account,
                                                 std::string_view secret) = 0;
  // NotFound when there was no item.
  virtual std::expected<void, KeychainError> remove(std::string_view service, std::string_view account) = 0;
};

// The Secret Service keychain of the session bus.
std::shared_ptr<Keychain> make_secret_service_keychain();

// The keychain that holds the sign-in tokens: the Secret Service unless a
// test replaced it. Safe from any thread.
std::shared_ptr<Keychain> token_keychain();
// Replaces it; null restores the Secret Service.
void set_token_keychain(std::shared_ptr<Keychain> keychain);

}  // namespace corvane::platform
