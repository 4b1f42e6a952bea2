// libFuzzer target for the strict JSON reader, which reads the account site's
// and the authentication service's answers and the stored token record: no
// crash or hang on any text; what it accepts is JSON (nlohmann agrees, but for
// numbers too large for a double), and JSON nested no deeper than its limit it
// accepts; the record readers answer a record or an error, and a token record
// read back from its own writing is the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/strict_json.h"
#include "src/account/auth.h"
#include "src/account/redeem.h"

namespace sj = corvane::strict_json;

namespace {

constexpr std::size_t kDepth = 128;

// Reads every value of the document the way the record readers do.
bool walk(sj::Cursor& c) {
  auto kind = c.peek();
  if (!kind) return false;
  switch (*kind) {
    case sj::Kind::Null: return c.read_null().has_value();
    case sj::Kind::Bool: return c.read_bool().has_value();
    case sj::Kind::Number: return c.read_number().has_value();
    case sj::Kind::String: return c.read_string().has_value();
    case sj::Kind::Array:
      if (!c.begin_array()) return false;
      for (;;) {
        auto more = c.next_item();
        if (!more) return false;
        if (!*more) return true;
        if (!walk(c)) return false;
      }
    case sj::Kind::Object:
      if (!c.begin_object()) return false;
      for (;;) {
        auto key = c.next_key();
        if (!key) return false;
        if (!*key) return true;
        if (!walk(c)) return false;
      }
  }
  return false;
}

std::size_t depth(const nlohmann::json& j) {
  std::size_t d = 0;
  if (j.is_structured())
    for (const auto& v : j) d = std::max(d, depth(v));
  return j.is_structured() ? d + 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  sj::Cursor walked(text, kDepth);
  const bool read = walk(walked) && walked.finish().has_value();
  sj::Cursor skipped(text, kDepth);
  const bool skip = skipped.skip_value().has_value() && skipped.finish().has_value();
  if (read != skip) std::abort();  // skipping a value and reading it agree on what is JSON

  // nlohmann refuses a number too large for a double, which is still JSON: only that may differ.
  nlohmann::json tree;
  bool json = true, overflow = false;
  try {
    tree = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    json = false;
    overflow = std::string_view(e.what()).find("number overflow") != std::string_view::npos;
  }
  // nlohmann also takes a NUL byte for the end of its input; raw NUL is never JSON.
  if (text.find('\0') != std::string_view::npos) {
    if (read) std::abort();
  } else {
    if (read && !json && !overflow) std::abort();
    if (!read && json && depth(tree) <= kDepth) std::abort();
  }

  if (auto tokens = corvane::read_oauth_tokens(text)) {
    auto again = corvane::read_oauth_tokens(corvane::write_oauth_tokens(*tokens));
    if (!again || !(*again == *tokens)) std::abort();
  }
  (void)corvane::read_relay_api_envelope(text);
  return 0;
}
