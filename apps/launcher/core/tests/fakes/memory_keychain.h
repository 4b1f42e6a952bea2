// In-memory keychain for unit tests, with switches that make each operation
// fail the way an unreachable or refusing Secret Service does, and a lock
// that behaves as a locked collection: every call that would raise an unlock
// prompt is counted, and the prompt is dismissed unless the test says otherwise.
#pragma once
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/keychain.h"

namespace corvane::testing {

class MemoryKeychain : public platform::Keychain {
 public:
  bool fail_get = false;
  bool fail_set = false;
  bool fail_remove = false;

  // A locked collection: a read that may prompt counts a prompt, which the
  // user dismisses (or answers with an unlock when `unlock_at_prompt`); a
  // read that may not gives Locked, as does a deletion.
  void lock() {
    std::lock_guard l(mu_);
    locked_ = true;
  }
  void set_unlock_at_prompt(bool unlock) {
    std::lock_guard l(mu_);
    unlock_at_prompt_ = unlock;
  }
  // Unlocked by other means (the keyring's own manager): the watchers hear of it.
  void unlock() {
    std::vector<std::function<void()>> watchers;
    {
      std::lock_guard l(mu_);
      locked_ = false;
      for (auto& [id, w] : watchers_) watchers.push_back(w);
    }
    for (auto& w : watchers) w();
  }
  // Calls that would have raised an unlock prompt.
  int prompts() {
    std::lock_guard l(mu_);
    return prompts_;
  }
  std::size_t watchers() {
    std::lock_guard l(mu_);
    return watchers_.size();
  }

  std::shared_ptr<void> watch_locks(std::function<void()> changed) override {
    std::lock_guard l(mu_);
    const int id = next_watcher_++;
    watchers_[id] = std::move(changed);
    return std::shared_ptr<void>(new int(id), [this](void* p) {
      auto* id = static_cast<int*>(p);
      {
        std::lock_guard l(mu_);
        watchers_.erase(*id);
      }
      delete id;
    });
  }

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

  std::expected<std::string, platform::KeychainError> get(std::string_view service, std::string_view account,
                                                          platform::Prompt prompt) override {
    std::unique_lock lock(mu_);
    wait_while_held(lock);
    ++reads_;
    if (fail_get) return std::unexpected(platform::KeychainError{platform::KeychainError::Kind::Store, "keychain locked"});
    auto it = items_.find(key(service, account));
    if (it == items_.end())
      return std::unexpected(platform::KeychainError{platform::KeychainError::Kind::NotFound, "no matching item"});
    if (locked_ && !ask_unlock(prompt == platform::Prompt::Allowed))
      return std::unexpected(platform::KeychainError{platform::KeychainError::Kind::Locked, "the item is locked"});
    return it->second;
  }
  std::expected<void, platform::KeychainError> set(std::string_view service, std::string_view account,
                                                   std::string_view secret) override {
    std::unique_lock lock(mu_);
    wait_while_held(lock);
    ++writes_;
    // Storing into a locked collection asks to unlock it.
    if (locked_ && !ask_unlock(true))
      return std::unexpected(platform::KeychainError{platform::KeychainError::Kind::Store, "the collection is locked"});
    if (fail_set) return std::unexpected(platform::KeychainError{platform::KeychainError::Kind::Store, "write refused"});
    items_[key(service, account)] = std::string(secret);
    return {};
  }
  std::expected<void, platform::KeychainError> remove(std::string_view service, std::string_view account) override {
    std::unique_lock lock(mu_);
    wait_while_held(lock);
    if (fail_remove) return std::unexpected(platform::KeychainError{platform::KeychainError::Kind::Store, "delete refused"});
    if (locked_ && items_.count(key(service, account)))
      return std::unexpected(platform::KeychainError{platform::KeychainError::Kind::Store, "the item is locked"});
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
  // Under the lock: true when the collection is (now) unlocked.
  bool ask_unlock(bool may_prompt) {
    if (!may_prompt) return false;
    ++prompts_;
    if (unlock_at_prompt_) locked_ = false;
    return !locked_;
  }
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
  bool locked_ = false;
  bool unlock_at_prompt_ = false;
  int prompts_ = 0;
  std::map<int, std::function<void()>> watchers_;
  int next_watcher_ = 0;
};

}  // namespace corvane::testing
