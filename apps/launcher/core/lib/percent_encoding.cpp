// Percent-encoding, UTF-8 clean-up and application/x-www-form-urlencoded.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/text.h"
#include "lib/url.h"
#include "lib/url_detail.h"

namespace corvane::url {
namespace detail {

// The URL Standard's UTF-8 decode: each maximal invalid subpart becomes one
// U+FFFD, the program's one reading of UTF-8.
std::string utf8_sanitize(std::string_view in) { return text::lossy_utf8(in); }

// Bytes below 0x20 or above 0x7E (controls, DEL and every non-ASCII byte) are encoded in every
// set. Each other set adds its own characters to a smaller set it calls: form_urlencoded contains
// component, which contains userinfo, then path, then query.
bool in_encode_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::c0_control:
      return false;
    case EncodeSet::fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::special_query:
      return in_encode_set(c, EncodeSet::query) || c == '\'';
    case EncodeSet::path:
      return in_encode_set(c, EncodeSet::query) || c == '?' || c == '`' || c == '{' || c == '}';
    case EncodeSet::userinfo:
      return in_encode_set(c, EncodeSet::path) || c == '/' || c == ':' || c == ';' || c == '=' ||
             c == '@' || (c >= '[' && c <= '^') || c == '|';
    case EncodeSet::component:
      return in_encode_set(c, EncodeSet::userinfo) || (c >= '$' && c <= '&') || c == '+' || c == ',';
    case EncodeSet::form_urlencoded:
      return in_encode_set(c, EncodeSet::component) || c == '!' || (c >= '\'' && c <= ')') || c == '~';
  }
  // An enumeration value outside the listed cases encodes every byte.
  return true;
}

void percent_encode_append(std::string& out, std::string_view bytes, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (in_encode_set(c, set)) {
      out.push_back('%');
      // Upper-case hex: byte 0xE9 becomes "%E9", and a space in the path set becomes "%20".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.push_back(ch);
    }
  }
}

}  // namespace detail

namespace {

// Accepts either case of a–f; -1 marks a character that is not a hex digit.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void form_encode_append(std::string& out, std::string_view text) {
  // Inputs are read as UTF-8 first, so a stray byte is written as U+FFFD, never raw.
  const std::string clean = detail::utf8_sanitize(text);
  for (const char ch : clean) {
    // A space becomes '+' rather than %20, so "a b&c" is written "a+b%26c". The U+FFFD from
    // sanitising goes out as %EF%BF%BD.
    if (ch == ' ') {
      out.push_back('+');
    } else {
      detail::percent_encode_append(out, std::string_view(&ch, 1), EncodeSet::form_urlencoded);
    }
  }
}

std::string form_decode_part(std::string_view text) {
  std::string plus;
  plus.reserve(text.size());
  // '+' becomes a space before percent-decoding, so a literal plus sent as %2B survives as '+'.
  // Sanitising after decoding catches invalid UTF-8 produced by %XX sequences.
  for (const char ch : text) plus.push_back(ch == '+' ? ' ' : ch);
  return detail::utf8_sanitize(percent_decode(plus));
}

}  // namespace

std::string percent_encode(std::string_view bytes, EncodeSet set) {
  std::string out;
  out.reserve(bytes.size());
  detail::percent_encode_append(out, bytes, set);
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' is decoded only when two hex digits follow it; otherwise it is copied as is, so "%4G"
    // and a trailing "%4" stay unchanged. Decoded bytes are not checked for UTF-8 here.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  bool first = true;
  for (const auto& [name, value] : pairs) {
    // Each pair writes its '=' even when the value is empty, so {"a",""} gives "a="; no pairs give
    // an empty string.
    if (!first) out.push_back('&');
    first = false;
    form_encode_append(out, name);
    out.push_back('=');
    form_encode_append(out, value);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> form_urldecode(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t start = 0;
  // Running while start equals size reads the final piece after the last '&'; start then passes
  // size and the loop ends. An empty query yields no pairs.
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view piece = query.substr(start, end - start);
    // Empty pieces, as in "a&&b" or after a trailing '&', produce no pair.
    if (!piece.empty()) {
      const std::size_t eq = piece.find('=');
      const std::string_view name = piece.substr(0, eq);
      // Only the first '=' splits: "a=b=c" gives name "a" and value "b=c". A piece without '='
      // gets an empty value.
      const std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
      out.emplace_back(form_decode_part(name), form_decode_part(value));
    }
    start = end + 1;
  }
  return out;
}

}  // namespace corvane::url
