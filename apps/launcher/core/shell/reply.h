// The answer channel of one page call: answered exactly once, from any thread.
#pragma once
#include <atomic>
#include <exception>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/text.h"

namespace corvane::shell {

// The error of a call whose answer could not be written as JSON (a text in it
// that is not UTF-8); the call is rejected with it instead.
inline constexpr std::string_view kUnsendableAnswer = "the answer could not be sent: it is not valid UTF-8";

class Reply {
 public:
  virtual ~Reply() = default;

  // The page's promise resolves with `value`, its members in the order they were inserted. Later answers are
  // dropped. A value that cannot be serialised rejects the call with kUnsendableAnswer.
  void resolve(const nlohmann::ordered_json& value) {
    if (answered_.exchange(true)) return;
    std::string text;
    try {
      text = value.dump();
    } catch (const std::exception&) {
      deliver(false, std::string(kUnsendableAnswer));
      return;
    }
    deliver(true, std::move(text));
  }
  // The page's promise is rejected with exactly `message`, any byte of it that is not UTF-8 replaced by U+FFFD.
  // Later answers are dropped.
  void reject(const std::string& message) {
    if (!answered_.exchange(true)) deliver(false, text::lossy_utf8(message));
  }
  bool answered() const { return answered_.load(); }

 protected:
  // ok: `payload` is JSON text; !ok: `payload` is the error text (valid UTF-8).
  virtual void deliver(bool ok, std::string payload) = 0;

 private:
  std::atomic<bool> answered_{false};
};

}  // namespace corvane::shell
