// Typed member readers over the strict JSON cursor, shared by the readers of
// the stored token record and of the account site's redeem reply. Type
// errors name what was found and what was expected, never the value itself.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "lib/strict_json.h"

namespace corvane::records {

namespace sj = strict_json;

std::string type_error(sj::Kind found, const sj::Number* number, const char* expected);

sj::Result<std::string> read_text(sj::Cursor& c);
sj::Result<std::optional<std::string>> read_optional_text(sj::Cursor& c);  // null reads as none
sj::Result<bool> read_bool(sj::Cursor& c);
sj::Result<std::int64_t> read_i64(sj::Cursor& c);  // integer syntax within the signed 64-bit range

struct Field {
  const char* name;
  bool required;
  std::function<sj::Result<void>(sj::Cursor&)> read;
};

// One record, as an object (members in any order, unknown ones skipped, none
// twice) or, when `allow_array`, as an array of its member values in declared
// order (trailing optional members may be left out). `record_name` is the
// name used in type errors, e.g. "struct RelayUser".
sj::Result<void> read_record(sj::Cursor& c, const char* record_name, std::span<const Field> fields, bool allow_array);

}  // namespace corvane::records
