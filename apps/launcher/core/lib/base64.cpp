/*
 * Encodes bytes as Base64, either in the standard alphabet with "=" padding or in the URL-safe
 * alphabet without it, and decodes only the URL-safe unpadded form. Both encoders share
 * encode_with, which turns each three bytes into four 6-bit digits and ends with a shorter group
 * for one or two leftover bytes. The decoder looks each character up in a table built at compile
 * time.
 */
#include "lib/base64.h"

#include <array>
#include <cstdint>

namespace corvane::base64 {
namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Any byte outside the URL alphabet maps to -1, so '+', '/', '=' and non-ASCII bytes are all
// refused by a single lookup.
constexpr std::array<std::int8_t, 256> url_table() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kUrl[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr auto kUrlTable = url_table();

std::string encode_with(std::string_view bytes, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t n = (std::uint32_t(std::uint8_t(bytes[i])) << 16) | (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) |
                      std::uint8_t(bytes[i + 2]);
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += alphabet[n & 63];
  }
  std::size_t rest = bytes.size() - i;
  // For example, one leftover byte 0xFF gives n = 0xFF0000, which yields digits 63 and 48 ("/w" in
  // the standard alphabet), then "==" when padding.
  if (rest == 1) {
    std::uint32_t n = std::uint32_t(std::uint8_t(bytes[i])) << 16;
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    std::uint32_t n = (std::uint32_t(std::uint8_t(bytes[i])) << 16) | (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8);
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

}  // namespace

std::optional<std::string> decode_url_nopad(std::string_view text) {
  // A length of 4k+1 leaves a lone 6-bit digit, too few bits for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : text) {
    std::int8_t v = kUrlTable[c];
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | std::uint32_t(v);
    bits += 6;
    // At most 13 unread bits are held at once, so when acc wraps past 32 bits it loses only bits
    // already written out.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Left-over bits of a short final group (4 or 2) carry no data and must be zero.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::string encode(std::string_view bytes) { return encode_with(bytes, kStandard, true); }

std::string encode_url_nopad(std::string_view bytes) { return encode_with(bytes, kUrl, false); }

}  // namespace corvane::base64
