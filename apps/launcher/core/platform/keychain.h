// One secret per (service, account) in the user's keychain. The Linux
// implementation is the Secret Service (libsecret); unit tests swap in an
// in-memory store. There is no plain-text fallback: without a Secret Service
// every call fails.
#pragma once
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace corvane::platform {

struct KeychainError {
  enum class Kind {
    NotFound,  // no item for that service and account
    Store,     // the keychain refused, is unreachable, or held unusable data
    Locked,    // the item is there but locked, and was not unlocked
  };
  Kind kind;
  std::string text;  // the keychain layer's description; never holds the secret
};

// Whether a read may ask the user to unlock a locked keyring. Only a read the
// user is waiting for may; background work never raises a prompt.
enum class Prompt { Never, Allowed };

class Keychain {
 public:
  virtual ~Keychain() = default;
  // The secret's UTF-8 text. A locked item gives Locked, unless `prompt`
  // allows an unlock prompt and the user unlocks there.
  virtual std::expected<std::string, KeychainError> get(std::string_view service, std::string_view account,
                                                        Prompt prompt) = 0;
  // Afterwards exactly one item holds `secret`.
  virtual std::expected<void, KeychainError> set(std::string_view service, std::string_view account,
                                                 std::string_view secret) = 0;
  // NotFound when there was no item.
  // Never prompts: a locked item stays and gives Store.
  virtual std::expected<void, KeychainError> remove(std::string_view service, std::string_view account) = 0;
  // Calls `changed` whenever the keychain's collections may have been locked
  // or unlocked (on the thread-default main context of the caller, so it must
  // not block), for as long as the returned handle lives. Null: no watch.
  virtual std::shared_ptr<void> watch_locks(std::function<void()> changed) {
    (void)changed;
    return nullptr;
  }
};

// The Secret Service keychain of the session bus.
std::shared_ptr<Keychain> make_secret_service_keychain();

// The keychain that holds the sign-in tokens: the Secret Service unless a
// test replaced it. Safe from any thread.
std::shared_ptr<Keychain> token_keychain();
// Replaces it; null restores the Secret Service.
void set_token_keychain(std::shared_ptr<Keychain> keychain);

}  // namespace corvane::platform
