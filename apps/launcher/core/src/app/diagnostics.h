// The diagnostics file: the page's payload wrapped with the program's version,
// written pretty-printed with sorted keys.
#pragma once
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvane::diagnostics {

// Deeper payloads are refused: writing them back would exhaust the stack.
inline constexpr std::size_t kMaxPayloadDepth = 512;

// One JSON value with nothing but JSON white space after it. The error is the
// reader's description ending in " at line <l> column <c>" (column: bytes read
// on that line, so an empty text reads "line 1 column 0").
std::expected<nlohmann::json, std::string> parse_payload(std::string_view text);

// The file's text: {"appVersion", "diagnostics"}, keys in byte order at every
// level, two-space indentation, no line break after the final brace.
std::string bundle_text(const nlohmann::json& payload);

// Writes `text` to `path` whole: into a temporary file beside it (a short
// name of its own, so that any name the folder allows can be written), renamed
// over it when complete, so the old file stays intact on any failure. The file
// is 0644 less the umask, whatever stood at the name before. A link at the
// name is replaced, never followed; anything else there that is not a regular
// file is refused ("not a regular file") without opening it. nullopt on
// success, else the system's description of the failure.
std::optional<std::string> write_file_whole(const std::string& path, std::string_view text);

}  // namespace corvane::diagnostics
