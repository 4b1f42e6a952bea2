// Managed state objects, registered once by type and looked up by type.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace corvane::shell {

class StateRegistry {
 public:
  // A second registration of one type is a programming error: the process ends.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mu_);
    auto [it, inserted] = items_.emplace(std::type_index(typeid(T)), std::move(value));
    if (!inserted) {
      std::fputs("state object registered twice\n", stderr);
      std::abort();
    }
  }

  // Looking up a type that was never registered is a programming error: the process ends.
  template <class T>
  T& get() const {
    std::lock_guard lock(mu_);
    auto it = items_.find(std::type_index(typeid(T)));
    if (it == items_.end()) {
      std::fputs("state object not registered\n", stderr);
      std::abort();
    }
    return *static_cast<T*>(it->second.get());
  }

  template <class T>
  bool has() const {
    std::lock_guard lock(mu_);
    return items_.count(std::type_index(typeid(T))) != 0;
  }

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> items_;
};

}  // namespace corvane::shell
