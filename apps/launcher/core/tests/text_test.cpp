// The texts that reach the page: the UTF-8 rule, a quoted address with bytes
// that are not UTF-8, a JSON string's size, and the start of a long value.
#include "lib/text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace corvane {
namespace {

// The one UTF-8 rule every reader of the program uses: how much of the bytes
// is well-formed, and whether the rest is only a character cut off by the end.
TEST(Text, WellFormedUtf8AndACharacterCutOffByTheEnd) {
  struct Case {
    std::string bytes;
    std::size_t valid;
    bool cut_short;
  };
  const Case cases[] = {
      {"", 0, false},
      {"plain ascii", 11, false},
      {"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x9A\x80", 14, false},  // é — 🚀
      {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", 7, false},               // U+FFFF, U+10FFFF
      {"ok \xE2\x80", 3, true},                                   // cut off at the end
      {"ok \xF0\x9F\x98", 3, true},
      {"ok \xC3", 3, true},
      {"\xE2\x80(", 0, false},                                    // cut off inside the text
      {"\xFF", 0, false},
      {"\x80", 0, false},                                          // continuation without a lead
      {"\xC0\xAF", 0, false},                                      // overlong
      {"\xE0\x80\xAF", 0, false},
      {"\xE0\x80", 0, false},                                      // an overlong start is no start
      {"\xF0\x80\x80\xAF", 0, false},
      {"a\xED\xA0\x80", 1, false},                                 // surrogate
      {"a\xED\xA0", 1, false},
      {"\xF4\x90\x80\x80", 0, false},                              // above U+10FFFF
      {"\xF5\x80\x80\x80", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    const auto read = text::valid_utf8_prefix(c.bytes);
    EXPECT_EQ(read.valid, c.valid);
    EXPECT_EQ(read.cut_short, c.cut_short);
    EXPECT_EQ(text::is_valid_utf8(c.bytes), c.valid == c.bytes.size());
    // Valid text is what the lossy reading leaves as it is.
    EXPECT_EQ(text::lossy_utf8(c.bytes) == c.bytes, c.valid == c.bytes.size());
  }
}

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
