// The texts that reach the page: a quoted address with bytes that are not
// UTF-8, a JSON string's size, and the start of a long value.
#include "lib/text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace corvane {
namespace {

TEST(Text, BytesThatAreNotUtf8AreWrittenAsPercentEscapesAndTheRestIsKept) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://evil.example/\xFF", "https://evil.example/%FF"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E"},  // valid: as it is
      {"\xE2\x82 cut", "%E2%82 cut"},              // a sequence cut short: its bytes
      {"\xC0\xAF overlong", "%C0%AF overlong"},
      {"\xED\xA0\x80 surrogate", "%ED%A0%80 surrogate"},
      {"\xF4\x90\x80\x80 above", "%F4%90%80%80 above"},
      {"%FF stays", "%FF stays"},                  // an escape already there is text
      {"end \xF0\x9F\x98", "end %F0%9F%98"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(text::percent_encode_invalid_utf8(in), out) << out;
}

TEST(Text, JsonSizeIsWhatTheSerialiserWrites) {
  for (const std::string& s : {std::string(""), std::string("plain"), std::string("\"\\\b\f\n\r\t"),
                              std::string("\x01\x1f\x7f", 3), std::string("\0x", 2), std::string("\xC3\xA9\xE2\x82\xAC")})
    EXPECT_EQ(text::json_string_bytes(s), nlohmann::json(s).dump().size()) << nlohmann::json(s).dump();
}

TEST(Text, ALongValueIsQuotedByItsStartCutBetweenCharacters) {
  EXPECT_EQ(text::quoted_prefix("short", 5), "short");
  EXPECT_EQ(text::quoted_prefix("longer", 5), "longe\xE2\x80\xA6");
  EXPECT_EQ(text::quoted_prefix("abcd\xC3\xA9", 5), "abcd\xE2\x80\xA6");  // not inside the é
  EXPECT_EQ(text::quoted_prefix("\xF0\x9D\x84\x9E\xF0\x9D\x84\x9E", 6), "\xF0\x9D\x84\x9E\xE2\x80\xA6");
  EXPECT_EQ(text::quoted_prefix(std::string(1000, 'x')), std::string(text::kQuotedPrefixBytes, 'x') + "\xE2\x80\xA6");
}

}  // namespace
}  // namespace corvane
