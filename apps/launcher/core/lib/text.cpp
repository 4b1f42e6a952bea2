#include "lib/text.h"

namespace corvane::text {
namespace {

// The sequence at `s[i]`: its length when well-formed, else 0 with `bad` the
// length of the maximal invalid subpart (at least 1) and `cut` true when that
// subpart is a well-formed sequence's start ended by the end of `s`.
std::size_t valid_sequence(std::string_view s, std::size_t i, std::size_t& bad, bool& cut) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  bad = 1;
  cut = false;
  if (c < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;  // overlong
    if (c == 0xED) hi = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;  // overlong
    if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return 0;  // a continuation byte without a lead, C0, C1, F5..FF
  }
  std::size_t k = 1;
  for (; k <= need && i + k < s.size(); ++k) {
    const unsigned char b = byte(i + k);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) break;
  }
  if (k == need + 1) return need + 1;
  bad = k;  // the lead byte and the continuation bytes that fitted
  cut = i + k == s.size();
  return 0;
}

// Copies `s` into the result, each maximal invalid subpart replaced by what
// `invalid` makes of its bytes.
template <class Invalid>
std::string valid_text(std::string_view s, Invalid invalid) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t bad = 0;
    bool cut = false;
    if (const std::size_t n = valid_sequence(s, i, bad, cut)) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      invalid(s.substr(i, bad), out);
      i += bad;
    }
  }
  return out;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at) {
  std::size_t bad = 0;
  bool cut = false;
  return at < bytes.size() ? valid_sequence(bytes, at, bad, cut) : 0;
}

Utf8Prefix valid_utf8_prefix(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Runs of ASCII, the common case, a byte test each.
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t bad = 0;
    bool cut = false;
    const std::size_t n = valid_sequence(bytes, i, bad, cut);
    if (n == 0) return {i, cut};
    i += n;
  }
  return {i, false};
}

bool is_valid_utf8(std::string_view bytes) { return valid_utf8_prefix(bytes).valid == bytes.size(); }

std::string lossy_utf8(std::string_view s) {
  return valid_text(s, [](std::string_view, std::string& out) { out += "\xEF\xBF\xBD"; });
}

std::string percent_encode_invalid_utf8(std::string_view s) {
  return valid_text(s, [](std::string_view bytes, std::string& out) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (unsigned char b : bytes) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  });
}

std::size_t json_string_bytes(std::string_view text) {
  std::size_t n = 2;
  for (unsigned char c : text) {
    if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') n += 2;
    else if (c < 0x20) n += 6;
    else n += 1;
  }
  return n;
}

std::string quoted_prefix(std::string_view text, std::size_t max) {
  if (text.size() <= max) return std::string(text);
  std::size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "\xE2\x80\xA6";
}

}  // namespace corvane::text
