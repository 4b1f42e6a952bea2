/*
 * Reads one JSON text through a single forward offset, `pos_`, into a `std::string_view` that the
 * caller must keep alive. `peek` classifies the next value by its first character after white
 * space, and each `read_*` method consumes exactly one value. Containers are read in steps:
 * `begin_object` or `begin_array`, then `next_key` or `next_item` in a loop, with the caller
 * reading or skipping each value in between. `depth_` and `first_stack_` hold one entry per open
 * container, so each step knows whether a comma is required. Line and column are worked out only
 * when an error is built.
 */
#include "lib/strict_json.h"

#include <limits>

namespace corvane::strict_json {
namespace {

// Only these four count as white space, so a form feed or vertical tab between tokens makes `peek`
// answer "expected value".
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Returns -1 for any non-hex character; `hex4` in `read_string` turns that into "invalid escape".
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `read_string` never passes a surrogate here, and a combined pair is at most 0x10FFFF, so the
// output is always well-formed. Example: U+00E9 gives 0xC0|(0xE9>>6) = 0xC3, then 0x80|(0xE9&0x3F)
// = 0xA9.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::string Error::text() const {
  return message + " at line " + std::to_string(at.line) + " column " + std::to_string(at.column);
}

Error Cursor::error_at(std::size_t offset, std::string message) const {
  Position p;
  std::size_t end = std::min(offset, text_.size());
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < end; ++i) {
    if (text_[i] == '\n') {
      ++p.line;
      line_start = i + 1;
    }
  }
  p.column = end - line_start + 1;
  return Error{std::move(message), p};
}

Error Cursor::error(std::string message) { return error_at(pos_, std::move(message)); }

// This moves `pos_` past any white space, so it is not a pure query.
Position Cursor::position() {
  skip_ws();
  return error_at(pos_, {}).at;
}

void Cursor::skip_ws() {
  while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
}

const char* Cursor::describe(Kind kind, const Number* number) {
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return "boolean";
    // Without a `Number`, a number is described as "floating point".
    case Kind::Number: return number && number->integer_syntax ? "integer" : "floating point";
    case Kind::String: return "string";
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "value";
}

// Consumes only white space, never the character it inspects. The kind is chosen from one
// character, so "nul" reads as `Null` and fails later in `expect_literal`.
Result<Kind> Cursor::peek() {
  skip_ws();
  if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a value"));
  char c = text_[pos_];
  switch (c) {
    case 'n': return Kind::Null;
    case 't':
    case 'f': return Kind::Bool;
    case '"': return Kind::String;
    case '[': return Kind::Array;
    case '{': return Kind::Object;
    default:
      if (c == '-' || (c >= '0' && c <= '9')) return Kind::Number;
      return std::unexpected(error("expected value"));
  }
}

Result<void> Cursor::expect_literal(std::string_view word) {
  // `substr` clamps at the end of the text, so a truncated "tru" fails instead of reading past it.
  // A character right after the word, as in "truex", is left for the caller's next step (a comma
  // check or `finish`) to reject.
  if (text_.substr(pos_, word.size()) != word) return std::unexpected(error("expected value"));
  pos_ += word.size();
  return {};
}

Result<void> Cursor::read_null() {
  auto k = peek();
  if (!k) return std::unexpected(k.error());
  if (*k != Kind::Null) return std::unexpected(error("expected null"));
  return expect_literal("null");
}

Result<bool> Cursor::read_bool() {
  auto k = peek();
  if (!k) return std::unexpected(k.error());
  if (*k != Kind::Bool) return std::unexpected(error("expected a boolean"));
  // `peek` succeeded, so `pos_` is in range and points at 't' or 'f'.
  if (text_[pos_] == 't') {
    if (auto r = expect_literal("true"); !r) return std::unexpected(r.error());
    return true;
  }
  if (auto r = expect_literal("false"); !r) return std::unexpected(r.error());
  return false;
}

Result<Number> Cursor::read_number() {
  auto k = peek();
  if (!k) return std::unexpected(k.error());
  if (*k != Kind::Number) return std::unexpected(error("expected a number"));
  Number n;
  auto digit = [&](std::size_t i) { return i < text_.size() && text_[i] >= '0' && text_[i] <= '9'; };
  if (text_[pos_] == '-') {
    n.negative = true;
    ++pos_;
  }
  if (!digit(pos_)) return std::unexpected(error("invalid number"));
  std::uint64_t magnitude = 0;
  bool overflow = false;
  // A leading zero must stand alone: "0" and "0.5" pass, but "01" is an invalid number.
  if (text_[pos_] == '0') {
    ++pos_;
    if (digit(pos_)) return std::unexpected(error("invalid number"));
  } else {
    while (digit(pos_)) {
      unsigned d = static_cast<unsigned>(text_[pos_] - '0');
      // Detects that magnitude*10+d would exceed the unsigned 64-bit maximum. The digits are still
      // consumed, so the text stays well-formed and only `value` is left unset. Example:
      // 18446744073709551615 fits, while 18446744073709551616 overflows.
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
      else magnitude = magnitude * 10 + d;
      ++pos_;
    }
  }
  n.integer_syntax = true;
  if (pos_ < text_.size() && text_[pos_] == '.') {
    n.integer_syntax = false;
    ++pos_;
    if (!digit(pos_)) return std::unexpected(error("invalid number"));
    while (digit(pos_)) ++pos_;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    n.integer_syntax = false;
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (!digit(pos_)) return std::unexpected(error("invalid number"));
    while (digit(pos_)) ++pos_;
  }
  // `value` stays empty outside the signed range even when `integer_syntax` is true; for example,
  // 9223372036854775808 has no value. -9223372036854775808 has a magnitude of one past
  // `kMaxPositive`, and it is mapped directly to min because negating it as `int64_t` would
  // overflow.
  if (n.integer_syntax && !overflow) {
    constexpr std::uint64_t kMaxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!n.negative && magnitude <= kMaxPositive) {
      n.value = static_cast<std::int64_t>(magnitude);
    } else if (n.negative && magnitude <= kMaxPositive + 1) {
      n.value = magnitude == kMaxPositive + 1 ? std::numeric_limits<std::int64_t>::min()
                                              : -static_cast<std::int64_t>(magnitude);
    }
  }
  return n;
}

Result<std::string> Cursor::read_string() {
  auto k = peek();
  if (!k) return std::unexpected(k.error());
  if (*k != Kind::String) return std::unexpected(error("expected a string"));
  // Steps over the opening quote that `peek` saw.
  ++pos_;
  std::string out;
  for (;;) {
    if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a string"));
    unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      ++pos_;
      return out;
    }
    // Raw C0 controls must be escaped inside a string, and a raw tab is refused too.
    if (c < 0x20) return std::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
    if (c >= 0x80) {
      // Non-ASCII bytes are checked with the program's one UTF-8 reading and copied unchanged.
      std::size_t n = text::utf8_sequence_length(text_, pos_);
      if (n == 0) return std::unexpected(error("invalid UTF-8 in string"));
      out.append(text_.substr(pos_, n));
      pos_ += n;
      continue;
    }
    if (c != '\\') {
      out += static_cast<char>(c);
      ++pos_;
      continue;
    }
    ++pos_;
    if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a string"));
    char e = text_[pos_++];
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        // Advances `pos_` only when all four digits are hex, so a failure reports the position
        // right after the 'u'.
        auto hex4 = [&]() -> std::optional<std::uint32_t> {
          if (pos_ + 4 > text_.size()) return std::nullopt;
          std::uint32_t v = 0;
          for (int i = 0; i < 4; ++i) {
            int h = hex_value(text_[pos_ + i]);
            if (h < 0) return std::nullopt;
            v = (v << 4) | static_cast<std::uint32_t>(h);
          }
          pos_ += 4;
          return v;
        };
        auto first = hex4();
        if (!first) return std::unexpected(error("invalid escape"));
        std::uint32_t cp = *first;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return std::unexpected(error("lone surrogate in hex escape"));
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (text_.substr(pos_, 2) != "\\u") return std::unexpected(error("lone surrogate in hex escape"));
          pos_ += 2;
          auto second = hex4();
          if (!second) return std::unexpected(error("invalid escape"));
          if (*second < 0xDC00 || *second > 0xDFFF) return std::unexpected(error("lone surrogate in hex escape"));
          cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
        }
        append_utf8(out, cp);
        break;
      }
      default: return std::unexpected(error("invalid escape"));
    }
  }
}

Result<void> Cursor::enter() {
  // The limit is checked before the container is opened, which bounds the recursion in
  // `skip_value`. A `max_depth_` of 0 refuses every array and object.
  if (depth_ >= max_depth_) return std::unexpected(error("recursion limit exceeded"));
  ++depth_;
  first_stack_.push_back('1');
  return {};
}

Result<void> Cursor::begin_object() {
  auto k = peek();
  if (!k) return std::unexpected(k.error());
  if (*k != Kind::Object) return std::unexpected(error("expected an object"));
  if (auto r = enter(); !r) return r;
  ++pos_;
  return {};
}

Result<std::optional<std::string>> Cursor::next_key() {
  skip_ws();
  if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing an object"));
  // This needs an open container from `begin_object`. The value after the previous key must
  // already have been read or skipped, since no check for it is made here.
  bool first = first_stack_.back() == '1';
  // A '}' is accepted right after the opening brace or after a value. It closes the container by
  // popping its stack entry and depth.
  if (text_[pos_] == '}') {
    ++pos_;
    first_stack_.pop_back();
    --depth_;
    return std::optional<std::string>{};
  }
  if (!first) {
    if (text_[pos_] != ',') return std::unexpected(error("expected `,` or `}`"));
    ++pos_;
    skip_ws();
    // Catches "{"a":1,}" here, so the key check below never sees the brace.
    if (pos_ < text_.size() && text_[pos_] == '}') return std::unexpected(error("trailing comma"));
  }
  skip_ws();
  if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing an object"));
  if (text_[pos_] != '"') return std::unexpected(error("key must be a string"));
  auto key = read_string();
  if (!key) return std::unexpected(key.error());
  skip_ws();
  if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing an object"));
  if (text_[pos_] != ':') return std::unexpected(error("expected `:`"));
  ++pos_;
  // The container is marked as started only after a complete key and colon, so a failed first key
  // leaves it still expecting its first element.
  first_stack_.back() = '0';
  return std::optional<std::string>(std::move(*key));
}

Result<void> Cursor::begin_array() {
  auto k = peek();
  if (!k) return std::unexpected(k.error());
  if (*k != Kind::Array) return std::unexpected(error("expected an array"));
  if (auto r = enter(); !r) return r;
  ++pos_;
  return {};
}

Result<bool> Cursor::next_item() {
  skip_ws();
  if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a list"));
  bool first = first_stack_.back() == '1';
  // This mirrors `next_key`: a ']' closes the list, and every element after the first needs a
  // comma.
  if (text_[pos_] == ']') {
    ++pos_;
    first_stack_.pop_back();
    --depth_;
    return false;
  }
  if (!first) {
    if (text_[pos_] != ',') return std::unexpected(error("expected `,` or `]`"));
    ++pos_;
    skip_ws();
    if (pos_ < text_.size() && text_[pos_] == ']') return std::unexpected(error("trailing comma"));
  }
  // Returns true with `pos_` at the element, which the caller must read or skip before calling
  // again.
  first_stack_.back() = '0';
  return true;
}

Result<void> Cursor::skip_value() {
  auto k = peek();
  if (!k) return std::unexpected(k.error());
  switch (*k) {
    case Kind::Null: return read_null();
    case Kind::Bool: {
      auto r = read_bool();
      if (!r) return std::unexpected(r.error());
      return {};
    }
    case Kind::Number: {
      auto r = read_number();
      if (!r) return std::unexpected(r.error());
      return {};
    }
    case Kind::String: {
      auto r = read_string();
      if (!r) return std::unexpected(r.error());
      return {};
    }
    case Kind::Array: {
      // Nested containers go through `begin_*` and so through `enter`, so the depth limit also
      // applies to skipped values.
      if (auto r = begin_array(); !r) return r;
      for (;;) {
        auto more = next_item();
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
        if (auto r = skip_value(); !r) return r;
      }
    }
    case Kind::Object: {
      if (auto r = begin_object(); !r) return r;
      for (;;) {
        auto key = next_key();
        if (!key) return std::unexpected(key.error());
        if (!*key) return {};
        if (auto r = skip_value(); !r) return r;
      }
    }
  }
  // Reached only for a `Kind` outside the enumerators, since every case returns.
  return {};
}

// Call this after the top-level value; open containers are not checked here.
Result<void> Cursor::finish() {
  skip_ws();
  if (pos_ != text_.size()) return std::unexpected(error("trailing characters"));
  return {};
}

}  // namespace corvane::strict_json
