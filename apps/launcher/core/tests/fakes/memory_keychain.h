// In-memory keychain for unit tests, with switches that make each operation
// fail the way an unreachable or refusing Secret Service does.
#pragma once
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/keychain.h"

namespace corvane::testing {

class MemoryKeychain : public platform::Keychain {
 public:
  bool fail_get = false;
  bool fail_set = false;
  bool fail_remove = false;

  // While held, every call waits (as behind an open unlock prompt) until released.
  void hold() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mu_);
      held_ = false;
    }
    cv_.notify_all();
  }
  // Calls waiting behind hold() now.
  int waiting() {
    std::lock_guard lock(mu_);
    return waiting_;
  }

  std::expected<std::string, platform::KeychainError> get(std::string_view service, std::string_view account) override {
    std::unique_lock lock(mu_);
    wait_while_held(lock);
    ++reads_;
    if (fail_get) return std::unexpected(platform::KeychainError{platform::KeychainError::Kind::Store, "keychain locked"});
    auto it = items_.find(key(service, account));
    if (it == items_.end())
      return std::unexpected(platform::KeychainError{platform::KeychainError::Kind::NotFound, "no matching item"});
    return it->second;
  }
  std::expected<void, platform::KeychainError> set(std::string_view service, std::string_view account,
                                                   std::string_view secret) override {
    std::unique_lock lock(mu_);
    wait_while_held(lock);
    ++writes_;
    if (fail_set) return std::unexpected(platform::KeychainError{platform::KeychainError::Kind::Store, "write refused"});
    items_[key(service, account)] = std::string(secret);
    return {};
  }
  std::expected<void, platform::KeychainError> remove(std::string_view service, std::string_view account) override {
    std::unique_lock lock(mu_);
    wait_while_held(lock);
    if (fail_remove) return std::unexpected(platform::KeychainError{platform::KeychainError::Kind::Store, "delete refused"});
    if (items_.erase(key(service, account)) == 0)
      return std::unexpected(platform::KeychainError{platform::KeychainError::Kind::NotFound, "no matching item"});
    return {};
  }

  // Direct access for tests: the raw text of one item.
  std::optional<std::string> raw(std::string_view service, std::string_view account) {
    std::lock_guard lock(mu_);
    auto it = items_.find(key(service, account));
    if (it == items_.end()) return std::nullopt;
    return it->second;
  }
  void put_raw(std::string_view service, std::string_view account, std::string text) {
    std::lock_guard lock(mu_);
    items_[key(service, account)] = std::move(text);
  }
  std::size_t size() {
    std::lock_guard lock(mu_);
    return items_.size();
  }
  int writes() {
    std::lock_guard lock(mu_);
    return writes_;
  }
  int reads() {
    std::lock_guard lock(mu_);
    return reads_;
  }

 private:
  void wait_while_held(std::unique_lock<std::mutex>& lock) {
    ++waiting_;
    cv_.wait(lock, [&] { return !held_; });
    --waiting_;
  }
  static std::string key(std::string_view service, std::string_view account) {
    return std::string(service) + '\n' + std::string(account);
  }
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  int waiting_ = 0;
  std::map<std::string, std::string> items_;
  int writes_ = 0;
  int reads_ = 0;
};

}  // namespace corvane::testing
