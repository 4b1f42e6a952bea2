// A pull reader of one JSON document (RFC 8259) for record readers that need
// what a tree drops: repeated member names, the exact integer/fraction
// distinction, and the line and column of a problem. Values that a reader
// does not want are skipped without being stored, so memory stays small.
#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "lib/text.h"

namespace corvane::strict_json {

struct Position {
  std::size_t line = 1;    // 1-based
  std::size_t column = 1;  // 1-based, in bytes
};

struct Error {
  std::string message;  // never holds the document's own texts
  Position at;
  // "<message> at line <l> column <c>"
  std::string text() const;
};

template <class T>
using Result = std::expected<T, Error>;

enum class Kind { Null, Bool, Number, String, Array, Object };

struct Number {
  bool integer_syntax = false;        // no fraction and no exponent
  std::optional<std::int64_t> value;  // set when integer_syntax and within the signed 64-bit range
  bool negative = false;
};


class Cursor {
 public:
  explicit Cursor(std::string_view text, std::size_t max_depth = 128) : text_(text), max_depth_(max_depth) {}

  // Kind of the next value, after white space. An error when the text ends or
  // the next character cannot begin a value.
  Result<Kind> peek();

  Result<void> read_null();
  Result<bool> read_bool();
  Result<Number> read_number();
  Result<std::string> read_string();  // escapes decoded; valid UTF-8 required

  // Objects: begin_object(), then next_key() until it yields nothing (the
  // closing brace is then consumed); after each key, read or skip its value.
  Result<void> begin_object();
  Result<std::optional<std::string>> next_key();
  // Arrays: begin_array(), then next_item() until false (closing bracket consumed).
  Result<void> begin_array();
  Result<bool> next_item();

  // Any well-formed value.
  Result<void> skip_value();
  // Only white space may follow.
  Result<void> finish();

  // Where the next unread character is (after white space).
  Position position();
  Error error(std::string message);
  Error error_at(std::size_t offset, std::string message) const;
  std::size_t offset() const { return pos_; }

  // "null", "boolean", "integer", "floating point", "string", "sequence", "map"
  static const char* describe(Kind kind, const Number* number = nullptr);

 private:
  void skip_ws();
  Result<void> expect_literal(std::string_view word);
  Result<void> enter();

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  std::size_t max_depth_;
  // Per open container: whether a first element was already seen.
  std::string first_stack_;  // '1' when the next element is the first
};

}  // namespace corvane::strict_json
