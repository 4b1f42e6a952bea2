// The answer channel of one page call: answered exactly once, from any thread.
#pragma once
#include <atomic>
#include <string>

#include <nlohmann/json.hpp>

namespace corvane::shell {

class Reply {
 public:
  virtual ~Reply() = default;

  // The page's promise resolves with `value`, its members in the order they were inserted. Later answers are
  // dropped.
  void resolve(const nlohmann::ordered_json& value) {
    if (!answered_.exchange(true)) deliver(true, value.dump());
  }
  // The page's promise is rejected with exactly `message`. Later answers are dropped.
  void reject(const std::string& message) {
    if (!answered_.exchange(true)) deliver(false, message);
  }
  bool answered() const { return answered_.load(); }

 protected:
  // ok: `payload` is JSON text; !ok: `payload` is the error text.
  virtual void deliver(bool ok, std::string payload) = 0;

 private:
  std::atomic<bool> answered_{false};
};

}  // namespace corvane::shell
