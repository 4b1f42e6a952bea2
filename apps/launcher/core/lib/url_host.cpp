// Host parsing: domains (IDNA through libidn2), IPv4, IPv6 and opaque hosts.
#include <idn2.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/url.h"
#include "lib/url_detail.h"

namespace corvane::url {
namespace {

using detail::kInvalidDomainCharacter;
using detail::kInvalidIdn;
using detail::kInvalidIpv4;
using detail::kInvalidIpv6;

// The set of bytes no host may contain. Opaque hosts are checked against this set alone, and
// domains against the wider set below.
bool is_forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Adds C0 controls, '%' and DEL to the host set. It is applied to the finished ASCII domain, so it
// also covers ASCII labels that never go through libidn2.
bool is_forbidden_domain_char(unsigned char c) {
  return is_forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Always returns at least one part, so callers may call back() without a check: "" gives {""},
// "a." gives {"a", ""}, and "1..2" gives {"1", "", "2"}.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// The IPv4 number parser; values saturate above 2^32 so that any overflow still fails.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  // An empty part fails, which is how parse_ipv4 refuses "1..2".
  if (part.empty()) return std::nullopt;
  int radix = 10;
  // "0x" or "0X" selects hexadecimal. "0x" on its own leaves an empty part, so the loop reads
  // nothing and the value is 0.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  // Clamping at 2^40 keeps value * 16 + 15 well inside 64 bits on the next digit. The clamped
  // value still exceeds every limit parse_ipv4 checks, which is at most 2^32.
  constexpr std::uint64_t kCap = std::uint64_t{1} << 40;
  for (const char ch : part) {
    int digit = -1;
    if (ch >= '0' && ch <= '9') digit = ch - '0';
    else if (ch >= 'a' && ch <= 'f') digit = ch - 'a' + 10;
    else if (ch >= 'A' && ch <= 'F') digit = ch - 'A' + 10;
    // A digit that is only valid in a larger radix fails here, such as 'a' in a decimal part or
    // '8' in an octal one.
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    if (value > kCap) value = kCap;
  }
  return value;
}

// Decides from the last label alone whether the host is parsed as IPv4. One trailing dot is
// ignored, so "1.2.3." is judged on "3", while an empty host is not a number.
bool ends_in_a_number(std::string_view domain) {
  std::vector<std::string_view> parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // Any run of ASCII digits counts, even one too large to be valid. So "1.99999999999" goes to
  // parse_ipv4 and is refused there rather than taken as a domain.
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  // Otherwise the label must parse as a number in its own base: "0x1f" counts and "example" does
  // not.
  return ipv4_number(last).has_value();
}

std::expected<std::string, std::string> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts = split_dots(input);
  // A single trailing dot is dropped, but only when another part remains.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::unexpected(kInvalidIpv4);
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    const auto n = ipv4_number(part);
    if (!n) return std::unexpected(kInvalidIpv4);
    numbers.push_back(*n);
  }
  // Every number except the last must fit in one byte.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::unexpected(kInvalidIpv4);
  }
  // With n numbers the last spans 5 - n bytes. One number may be up to 2^32 - 1, while four
  // numbers limit the last to 255. numbers is never empty here, because split_dots yields at least
  // one part.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::unexpected(kInvalidIpv4);
  std::uint64_t address = numbers.back();
  // Number i goes into byte 3 - i counted from the low end, so the first number becomes the top
  // byte.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  // Serialized as dotted decimal, most significant byte first.
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out.push_back('.');
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

// Also maps the end marker -1 from at() to -1, so the digit loops in parse_ipv6 stop at the end of
// input.
int hex_digit(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// address holds eight 16-bit pieces. piece is the next piece to fill, and compress is the piece
// where "::" stood, or -1 when there is none. at() returns -1 past the end, so every lookahead
// stays in bounds.
std::expected<std::string, std::string> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) -> int {
    return i < input.size() ? static_cast<unsigned char>(input[i]) : -1;
  };
  const auto fail = [] { return std::unexpected(std::string(kInvalidIpv6)); };
  // A leading ':' is allowed only as "::". Piece 0 is then reserved as a zero, and compression
  // starts at piece 1.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail();
    p += 2;
    ++piece;
    compress = piece;
  }
  while (at(p) != -1) {
    // Input that remains after eight pieces fails.
    if (piece == 8) return fail();
    // A ':' at the top of the loop is the second colon of "::", because a piece's own trailing
    // colon is consumed below. Bumping piece here reserves one zero piece for "::", so
    // "1:2:3:4:5:6::7:8" reaches piece 8 with input left and fails.
    if (at(p) == ':') {
      if (compress != -1) return fail();
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // Reads at most four hex digits per piece. A fifth leaves a hex digit at p, which fails at the
    // separator check below.
    while (length < 4 && hex_digit(at(p)) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_digit(at(p)));
      ++p;
      ++length;
    }
    // A '.' means the digits just read begin an embedded IPv4 address, so p is rewound and they
    // are reread as decimal.
    if (at(p) == '.') {
      if (length == 0) return fail();
      p -= static_cast<std::size_t>(length);
      // The IPv4 part fills two pieces, so it cannot start after piece 6.
      if (piece > 6) return fail();
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          // Numbers after the first need a '.' before them, and at most four numbers are allowed.
          if (at(p) == '.' && numbers_seen < 4) ++p;
          else return fail();
        }
        if (at(p) < '0' || at(p) > '9') return fail();
        while (at(p) >= '0' && at(p) <= '9') {
          const int number = at(p) - '0';
          // A number with a leading zero, such as "01", fails; a lone "0" is accepted.
          if (ipv4_piece == -1) ipv4_piece = number;
          else if (ipv4_piece == 0) return fail();
          else ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return fail();
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      // Exactly four numbers are required. The IPv4 part ends the address, hence the break.
      if (numbers_seen != 4) return fail();
      break;
    }
    // A colon after a piece must be followed by more input, so "1:" fails while "1::" goes on to
    // the compress branch.
    if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return fail();
    } else if (at(p) != -1) {
      return fail();
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  // Pieces written after "::" are moved to the end. Example "1::2": address[0] = 1, piece 1 is
  // reserved, "2" lands in address[2], and piece ends at 3 with compress at 2. One swap moves the
  // 2 to address[7], giving 1,0,0,0,0,0,0,2.
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return fail();
  }

  // The first longest run of two or more zero pieces is written as "::".
  int best_start = -1;
  // best_len starts at 1, so only runs of two or more zeros can win, and the strict > keeps the
  // first of equal runs. In 1,0,0,2,0,0,0,3 the run at piece 4 (length 3) wins.
  int best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  // ignore0 skips the rest of the compressed zero run and is cleared at the first nonzero piece.
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      // At piece 0 both colons are written. Elsewhere the previous piece already ended with ':',
      // so one more makes "::". For example, 1,0,0,0,0,0,0,2 becomes "[1::2]".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string hex;
    unsigned v = address[i];
    // Lowercase hex without leading zeros; a zero piece outside the compressed run prints as "0".
    do {
      hex.insert(hex.begin(), kHex[v & 0xF]);
      v >>= 4;
    } while (v != 0);
    out += hex;
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// An opaque host is not percent-decoded, lowercased or run through IDNA. Forbidden host characters
// fail, '%' is not refused, and the rest is escaped with the C0-control encode set.
std::expected<std::string, std::string> parse_opaque_host(std::string_view input) {
  for (const char ch : input) {
    if (is_forbidden_host_char(static_cast<unsigned char>(ch))) {
      return std::unexpected(kInvalidDomainCharacter);
    }
  }
  return percent_encode(input, EncodeSet::c0_control);
}

bool is_ascii(std::string_view s) {
  for (const char ch : s) {
    if (static_cast<unsigned char>(ch) >= 0x80) return false;
  }
  return true;
}

// Only A–Z change; the bytes of non-ASCII characters are copied unchanged.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

// Returns the libidn2 code and writes result only on IDN2_OK. out is freed on every path, since
// freeing a null pointer does nothing. The label goes in through c_str(), so a NUL would cut it
// short; domain_to_ascii refuses NUL beforehand.
int run_idn2(const std::string& label, int flags, std::string& result) {
  char* out = nullptr;
  const int rc = idn2_to_ascii_8z(label.c_str(), &out, flags);
  if (rc == IDN2_OK) result = out;
  std::free(out);
  return rc;
}

std::vector<char32_t> code_points(std::string_view utf8) {
  // The text is already valid UTF-8.
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    // The lead byte sets the sequence length and its payload bits; continuation bytes are not
    // checked. A sequence cut off by the end of the text yields a partial code point, and i moves
    // past the end, which ends the loop.
    int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < len && i + k < utf8.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    out.push_back(cp);
    i += static_cast<std::size_t>(len);
  }
  return out;
}

// Right-to-left scripts and Arabic digits: where the bidi rule has anything to check.
bool is_rtl_block(char32_t cp) {
  return (cp >= 0x0590 && cp <= 0x08FF) || (cp >= 0xFB1D && cp <= 0xFDFF) || (cp >= 0xFE70 && cp <= 0xFEFF) ||
         (cp >= 0x10800 && cp <= 0x10FFF) || (cp >= 0x1E800 && cp <= 0x1EFFF);
}

// The characters whose mapping differs between transitional and non-transitional
// processing (with the capital sharp s, which maps onto one of them).
bool is_deviation(char32_t cp) {
  return cp == 0x00DF || cp == 0x03C2 || cp == 0x200C || cp == 0x200D || cp == 0x1E9E;
}

// RFC 3492 decoding of the part of an A-label after "xn--"; nullopt when malformed.
std::optional<std::vector<char32_t>> punycode_decode(std::string_view in) {
  constexpr std::uint32_t kBase = 36, kTmin = 1, kTmax = 26, kSkew = 38, kDamp = 700;
  // Bias adaptation: the first delta is divided by kDamp and later ones are halved, then scaled by
  // the output length. The result sets the digit thresholds for the next integer.
  const auto adapt = [&](std::uint32_t delta, std::uint32_t points, bool first) {
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((kBase - kTmin) * kTmax) / 2) {
      delta /= kBase - kTmin;
      k += kBase;
    }
    return k + (kBase - kTmin + 1) * delta / (delta + kSkew);
  };
  std::vector<char32_t> out;
  // Everything before the last '-' is copied as basic code points and must be ASCII. Without a
  // '-', the whole input is encoded digits.
  const std::size_t delimiter = in.rfind('-');
  std::size_t pos = 0;
  if (delimiter != std::string_view::npos) {
    for (std::size_t j = 0; j < delimiter; ++j) {
      if (static_cast<unsigned char>(in[j]) >= 0x80) return std::nullopt;
      out.push_back(static_cast<unsigned char>(in[j]));
    }
    pos = delimiter + 1;
  }
  // Initial state: n is the code point being inserted, starting at 128; i is the insertion
  // counter; bias starts at 72.
  std::uint64_t n = 128;
  std::uint64_t i = 0;
  std::uint32_t bias = 72;
  while (pos < in.size()) {
    const std::uint64_t old_i = i;
    std::uint64_t w = 1;
    // Reads one variable-length integer, whose digit thresholds t depend on k and bias.
    for (std::uint32_t k = kBase;; k += kBase) {
      // Input that ends inside an integer is malformed.
      if (pos >= in.size()) return std::nullopt;
      const char c = in[pos++];
      std::uint32_t digit;
      // Digits are case-insensitive letters for 0–25 and '0'–'9' for 26–35.
      if (c >= 'a' && c <= 'z') digit = static_cast<std::uint32_t>(c - 'a');
      else if (c >= 'A' && c <= 'Z') digit = static_cast<std::uint32_t>(c - 'A');
      else if (c >= '0' && c <= '9') digit = static_cast<std::uint32_t>(c - '0' + 26);
      else return std::nullopt;
      i += digit * w;
      // i is capped at 2^31 - 1, and so is w below, so digit * w never overflows 64 bits.
      if (i > 0x7FFFFFFF) return std::nullopt;
      // t is k - bias clamped to the range [1, 26].
      const std::uint32_t t = k <= bias ? kTmin : k >= bias + kTmax ? kTmax : k - bias;
      if (digit < t) break;
      w *= kBase - t;
      if (w > 0x7FFFFFFF) return std::nullopt;
    }
    // points is the output length once this code point is inserted. i / points advances n, and i %
    // points is the insertion position.
    const auto points = static_cast<std::uint32_t>(out.size() + 1);
    bias = adapt(static_cast<std::uint32_t>(i - old_i), points, old_i == 0);
    n += i / points;
    i %= points;
    // Rejects values beyond U+10FFFF and surrogates, which UTF-8 cannot carry.
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(i), static_cast<char32_t>(n));
    // The next insertion starts just after this one.
    ++i;
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  // Writes 1 to 4 bytes by range. Its only input is code points decoded by punycode_decode, which
  // are already kept out of the surrogate range.
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// ZWNJ and ZWJ.
bool is_joiner(char32_t cp) { return cp == 0x200C || cp == 0x200D; }

// One label to ASCII. libidn2 also applies the IDNA2008 table, which refuses symbols
// (U+2603, emoji) that the UTS #46 table allows. Such a refusal is retried with the
// transitional mapping, which checks the UTS #46 table only; that mapping equals the
// non-transitional one for a label without deviation characters, and the checks it
// leaves out (bidi, joiners) have nothing to look at in a domain without
// right-to-left characters or joiners.
std::optional<std::string> idn2_label(const std::string& label, bool rtl_domain) {
  std::string result;
  // NFC-normalizes the input and uses non-transitional processing.
  const int rc = run_idn2(label, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT, result);
  if (rc == IDN2_OK) return result;
  // Only a disallowed-character refusal gets a second chance, and never in a domain holding
  // right-to-left text, where the bidi rule must be checked.
  if (rc != IDN2_DISALLOWED || rtl_domain) return std::nullopt;
  if (label.starts_with("xn--")) {
    // An A-label is accepted when the Unicode label it stands for is, and converts back to it.
    const auto decoded = punycode_decode(std::string_view(label).substr(4));
    // A malformed or empty decoding fails.
    if (!decoded || decoded->empty()) return std::nullopt;
    std::string unicode;
    bool all_ascii = true;
    for (const char32_t cp : *decoded) {
      // Joiners need context checks that the transitional retry does not apply, so they fail
      // outright.
      if (is_joiner(cp)) return std::nullopt;
      all_ascii = all_ascii && cp < 0x80;
      append_utf8(unicode, cp);
    }
    // An A-label that decodes to plain ASCII fails.
    if (all_ascii) return std::nullopt;
    // The Unicode label is converted again, with rtl_domain known to be false on this path. It is
    // accepted only when that gives back exactly this label, so any other encoding of the same
    // name fails.
    const auto again = idn2_label(unicode, false);
    if (!again || *again != label) return std::nullopt;
    return again;
  }
  // Deviation characters map differently in transitional mode, so the retry could produce a
  // different label; they fail instead.
  for (const char32_t cp : code_points(label)) {
    if (is_deviation(cp)) return std::nullopt;
  }
  if (run_idn2(label, IDN2_TRANSITIONAL | IDN2_NFC_INPUT, result) != IDN2_OK) return std::nullopt;
  return result;
}

// Whether any label, read as Unicode (A-labels decoded), holds right-to-left characters.
bool is_rtl_domain(const std::vector<std::string_view>& labels) {
  for (const std::string_view label : labels) {
    std::vector<char32_t> cps;
    // A-labels longer than a DNS label are refused anyway; decoding one is quadratic.
    if (ascii_lower(label.substr(0, 4)) == "xn--" && label.size() <= 63) {
      // A malformed A-label is treated as having no code points; idn2_label refuses it later.
      cps = punycode_decode(label.substr(4)).value_or(std::vector<char32_t>());
    } else {
      cps = code_points(label);
    }
    // One right-to-left code point anywhere marks the whole domain, which turns off the
    // transitional retry in idn2_label for every label.
    for (const char32_t cp : cps) {
      if (is_rtl_block(cp)) return true;
    }
  }
  return false;
}

// Splits at "." and at the three other full stops that IDNA maps to ".":
// U+3002, U+FF0E, U+FF61.
std::vector<std::string_view> split_labels(std::string_view s) {
  std::vector<std::string_view> labels;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t width = 0;
    // The three-byte patterns begin with 0xE3 or 0xEF, which are lead bytes and never continuation
    // bytes. So the byte-by-byte scan cannot match inside another character.
    if (s[i] == '.') width = 1;
    else if (s.compare(i, 3, "\xE3\x80\x82") == 0) width = 3;
    else if (s.compare(i, 3, "\xEF\xBC\x8E") == 0) width = 3;
    else if (s.compare(i, 3, "\xEF\xBD\xA1") == 0) width = 3;
    if (width != 0) {
      labels.push_back(s.substr(start, i - start));
      i += width;
      start = i;
    } else {
      ++i;
    }
  }
  // The last label is always added: "a." ends with an empty label, and "" yields one empty label.
  labels.push_back(s.substr(start));
  return labels;
}

}  // namespace

std::expected<std::string, std::string> domain_to_ascii(std::string_view domain) {
  // libidn2 reads NUL-terminated text; a NUL is a forbidden character in any case.
  if (domain.find('\0') != std::string_view::npos) return std::unexpected(kInvalidDomainCharacter);
  const std::string clean = detail::utf8_sanitize(domain);
  // Labels go to libidn2 one by one: its whole-name length limit and its hyphen
  // checks on plain ASCII labels are not part of this lenient form of the step.
  const std::vector<std::string_view> labels = split_labels(clean);
  // Computed once for all labels, before any label is converted.
  const bool rtl_domain = is_rtl_domain(labels);
  std::string result;
  bool first = true;
  for (const std::string_view label : labels) {
    // Labels are rejoined with '.', so the other full stops come out as '.'.
    if (!first) result.push_back('.');
    first = false;
    // ASCII labels skip libidn2 unless they are A-labels. Empty labels pass through, so "a..b"
    // stays "a..b".
    if (is_ascii(label)) {
      std::string lower = ascii_lower(label);
      if (lower.starts_with("xn--")) {
        // A-labels are decoded and checked as the Unicode label they stand for.
        const auto checked = idn2_label(lower, rtl_domain);
        if (!checked) return std::unexpected(kInvalidIdn);
        lower = *checked;
      }
      result += lower;
      continue;
    }
    const auto converted = idn2_label(std::string(label), rtl_domain);
    if (!converted) return std::unexpected(kInvalidIdn);
    result += *converted;
  }
  // Fails when nothing remains, for example with empty input, which yields one empty label.
  if (result.empty()) return std::unexpected(kInvalidIdn);
  // The whole result is checked once more, which covers ASCII labels that libidn2 never saw: "a%b"
  // fails here.
  for (const char ch : result) {
    if (is_forbidden_domain_char(static_cast<unsigned char>(ch))) {
      return std::unexpected(kInvalidDomainCharacter);
    }
  }
  return result;
}

namespace detail {

std::expected<std::string, std::string> parse_host(std::string_view input, bool is_not_special) {
  if (input.starts_with('[')) {
    // A bracketed host must close with ']'. Only the inside is parsed as IPv6, and the serialized
    // output gets its brackets back.
    if (!input.ends_with(']') || input.size() < 2) return std::unexpected(kInvalidIpv6);
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  // Hosts of non-special URLs are opaque, with no percent-decoding, IDNA or IPv4 check.
  if (is_not_special) return parse_opaque_host(input);
  // Special hosts are percent-decoded before IDNA.
  const std::string domain = utf8_sanitize(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return ascii;
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace detail
}  // namespace corvane::url
