// Texts that reach the page: every string in a reply or an error text is
// valid UTF-8 (JSON cannot carry anything else), its size as JSON is known
// before it is sent, and a refusal quotes only the start of a long value.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::text {

// The program's one reading of UTF-8: well-formed sequences only (no overlong
// forms, no surrogates, nothing above U+10FFFF).

// The length of the well-formed sequence that starts at `bytes[at]` (1 to 4),
// or 0 when none does.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at);

// True when all of `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// The longest well-formed start of `bytes`, and whether what follows it is
// only a character cut off by the end (the start of a well-formed sequence),
// as when a stream is read in pieces.
struct Utf8Prefix {
  std::size_t valid = 0;
  bool cut_short = false;
};
Utf8Prefix valid_utf8_prefix(std::string_view bytes);

// Bytes as UTF-8 text, each maximal invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Valid UTF-8 kept as it is, every byte of an invalid sequence written as
// %XX: an address quoted with a byte that is not text still names that byte.
std::string percent_encode_invalid_utf8(std::string_view bytes);

// The bytes valid UTF-8 `text` takes as a JSON string, its quotes included:
// `"`, `\`, BS, FF, LF, CR and TAB take two, other C0 controls six (\u00XX).
std::size_t json_string_bytes(std::string_view text);

// The most of a refused value that a refusal text quotes.
inline constexpr std::size_t kQuotedPrefixBytes = 128;

// `text` itself when it has at most `max` bytes; otherwise its start, cut at
// a character boundary at or below `max` bytes, followed by "…".
std::string quoted_prefix(std::string_view text, std::size_t max = kQuotedPrefixBytes);

}  // namespace corvane::text
