/*
 * Reads typed values from an sj::Cursor, checking the kind of the next value before consuming it.
 * A wrong kind gives an error "invalid type: …, expected …" positioned at the start of that value.
 * read_record reads a record described by a span of Field entries. From an object, members may
 * come in any order, unknown keys are skipped, and repeated or missing required fields are
 * refused. When allowed, it reads the same record from an array in field order. Errors from the
 * cursor itself are passed on unchanged.
 */
#include "src/account/record_reader.h"

#include <vector>

namespace corvane::records {

std::string type_error(sj::Kind found, const sj::Number* number, const char* expected) {
  return std::string("invalid type: ") + sj::Cursor::describe(found, number) + ", expected " + expected;
}

namespace {

// The type error for whatever value is next, which is consumed first so that
// numbers can be described as integer or floating point.
sj::Error wrong_type(sj::Cursor& c, sj::Kind kind, const char* expected) {
  // The offset is taken before any read, so the error points at the start of the value, not past
  // it.
  auto at = c.offset();  // peek has skipped the white space before the value
  // Only a number is consumed, so that describe can tell an integer from a floating-point value;
  // other kinds are reported without being read.
  if (kind == sj::Kind::Number) {
    auto n = c.read_number();
    if (!n) return n.error();
    return c.error_at(at, type_error(kind, &*n, expected));
  }
  return c.error_at(at, type_error(kind, nullptr, expected));
}

}  // namespace

sj::Result<std::string> read_text(sj::Cursor& c) {
  auto k = c.peek();
  if (!k) return std::unexpected(k.error());
  if (*k != sj::Kind::String) return std::unexpected(wrong_type(c, *k, "a string"));
  return c.read_string();
}

sj::Result<std::optional<std::string>> read_optional_text(sj::Cursor& c) {
  auto k = c.peek();
  if (!k) return std::unexpected(k.error());
  // A null reads as an empty optional; any other kind must be a string and goes through read_text.
  if (*k == sj::Kind::Null) {
    if (auto r = c.read_null(); !r) return std::unexpected(r.error());
    return std::optional<std::string>{};
  }
  auto t = read_text(c);
  if (!t) return std::unexpected(t.error());
  return std::optional<std::string>(std::move(*t));
}

sj::Result<bool> read_bool(sj::Cursor& c) {
  auto k = c.peek();
  if (!k) return std::unexpected(k.error());
  if (*k != sj::Kind::Bool) return std::unexpected(wrong_type(c, *k, "a boolean"));
  return c.read_bool();
}

sj::Result<std::int64_t> read_i64(sj::Cursor& c) {
  auto k = c.peek();
  if (!k) return std::unexpected(k.error());
  if (*k != sj::Kind::Number) return std::unexpected(wrong_type(c, *k, "i64"));
  auto at = c.offset();
  auto n = c.read_number();
  if (!n) return std::unexpected(n.error());
  // A number such as 1.5 or 1e3 fails the integer-syntax check and gets a type error.
  if (!n->integer_syntax) return std::unexpected(c.error_at(at, type_error(*k, &*n, "i64")));
  // An empty value means integer syntax outside the i64 range, for example 9223372036854775808.
  if (!n->value) return std::unexpected(c.error_at(at, "invalid value: integer out of range, expected i64"));
  return *n->value;
}

sj::Result<void> read_record(sj::Cursor& c, const char* record_name, std::span<const Field> fields, bool allow_array) {
  auto k = c.peek();
  if (!k) return std::unexpected(k.error());

  // In the array form, element i is read by fields[i].
  if (*k == sj::Kind::Array && allow_array) {
    if (auto r = c.begin_array(); !r) return r;
    std::size_t i = 0;
    for (; i < fields.size(); ++i) {
      auto more = c.next_item();
      if (!more) return std::unexpected(more.error());
      // Too few elements is accepted only when every remaining field is optional. For example,
      // with 3 fields, 2 elements and a required third field, the error is "invalid length 2,
      // expected R with 3 elements".
      if (!*more) {
        for (std::size_t j = i; j < fields.size(); ++j)
          if (fields[j].required)
            return std::unexpected(c.error("invalid length " + std::to_string(i) + ", expected " + record_name +
                                           " with " + std::to_string(fields.size()) + " elements"));
        return {};
      }
      if (auto r = fields[i].read(c); !r) return r;
    }
    // Once every field has been read, the array must end; an extra element is refused.
    auto more = c.next_item();
    if (!more) return std::unexpected(more.error());
    if (*more)
      return std::unexpected(c.error("trailing elements, expected " + std::string(record_name) + " with " +
                                     std::to_string(fields.size()) + " elements"));
    return {};
  }

  if (*k != sj::Kind::Object) return std::unexpected(wrong_type(c, *k, record_name));
  if (auto r = c.begin_object(); !r) return r;
  std::vector<bool> seen(fields.size(), false);
  for (;;) {
    auto key = c.next_key();
    if (!key) return std::unexpected(key.error());
    if (!*key) break;
    // idx equal to fields.size() marks an unknown key.
    std::size_t idx = fields.size();
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (**key == fields[i].name) idx = i;
    if (idx == fields.size()) {
      if (auto r = c.skip_value(); !r) return r;
      continue;
    }
    // A repeated known key is refused even when its first value was valid.
    if (seen[idx]) return std::unexpected(c.error(std::string("duplicate field `") + fields[idx].name + "`"));
    seen[idx] = true;
    if (auto r = fields[idx].read(c); !r) return r;
  }
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i].required && !seen[i])
      return std::unexpected(c.error_at(c.offset() - 1, std::string("missing field `") + fields[i].name + "`"));
  return {};
}

}  // namespace corvane::records
