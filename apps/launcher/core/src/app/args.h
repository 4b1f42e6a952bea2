// Decoding of a command call's arguments: one JSON object whose members are
// the arguments under their camelCase keys. Every failure is one exact text,
// "invalid args `<key>` for command `<command>`: <reason>".
//
// Kept free of std::expected so the decoder also builds for the fuzz target.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/command_call.h"
#include "src/installs/proxy_config.h"

namespace corvane::args {

// A decoded argument, or the full error text of the call.
template <class T>
class Decoded {
 public:
  static Decoded ok(T value) { return Decoded(std::move(value), {}); }
  static Decoded fail(std::string text) { return Decoded(std::nullopt, std::move(text)); }
  explicit operator bool() const { return value_.has_value(); }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  const std::string& error() const { return error_; }

 private:
  Decoded(std::optional<T> v, std::string e) : value_(std::move(v)), error_(std::move(e)) {}
  std::optional<T> value_;
  std::string error_;
};

// The payload as read: members in order, duplicates kept (a JSON object parsed
// into a map would lose them, and the proxy object reports them).
struct Node;

class Args {
 public:
  // `args_json` is the payload text; `bytes_payload` marks a raw-bytes call.
  Args(std::string command, std::string_view args_json, bool bytes_payload);
  explicit Args(const shell::CommandCall& call) : Args(call.name, call.args_json, call.bytes_payload) {}
  ~Args();
  Args(Args&&) noexcept;
  Args& operator=(Args&&) noexcept;

  Decoded<std::string> text(std::string_view key) const;
  Decoded<std::optional<std::string>> optional_text(std::string_view key) const;
  Decoded<std::uint16_t> u16(std::string_view key) const;
  Decoded<std::uint64_t> u64(std::string_view key) const;
  // Unsigned integer of the machine's word size (64-bit here), optional.
  Decoded<std::optional<std::uint64_t>> optional_usize(std::string_view key) const;
  // The `proxy` argument: absent or null is no proxy; an object or a
  // three-element array is a ProxyConfig.
  Decoded<std::optional<ProxyConfig>> proxy(std::string_view key = "proxy") const;

  const std::string& command() const { return command_; }

 private:
  const Node* member(std::string_view key) const;
  std::string error(std::string_view key, const std::string& reason) const;
  std::optional<std::string> precheck(std::string_view key, bool required, const Node*& out) const;

  std::string command_;
  bool bytes_payload_ = false;
  std::unique_ptr<Node> root_;
};

// Decoder of the `proxy` argument of a call.
Decoded<std::optional<ProxyConfig>> read_proxy_arg(const shell::CommandCall& call);

// Descriptions used inside the reasons, exposed for the tests.
// Shortest form of a double that reads back the same; a whole number keeps ".0".
std::string float_text(double value);
// The text in double quotes with quotes, backslashes and control characters escaped.
std::string quote_text(std::string_view text);

}  // namespace corvane::args
