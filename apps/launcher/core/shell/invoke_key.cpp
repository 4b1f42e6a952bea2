/*
 * Makes and checks the per-run invoke key by turning random bytes into Z85 text and comparing
 * presented text against the expected key. generate_invoke_key fills a fixed buffer from getrandom
 * and hands it to z85_encode, while z85_decode reverses the encoding and rejects malformed text.
 * invoke_key_matches is the check the IPC layer uses on each message.
 */
#include "shell/invoke_key.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <openssl/crypto.h>

namespace corvane::shell {
namespace {

constexpr std::string_view kAlphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
static_assert(kAlphabet.size() == 85);

int alphabet_index(char c) {
  auto pos = kAlphabet.find(c);
  return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}

}  // namespace

std::string z85_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  // Each 4-byte group becomes one big-endian 32-bit value, written as five base-85 digits with the
  // most significant digit first; bytes 00 00 00 01 give v = 1, so four copies of kAlphabet[0]
  // followed by kAlphabet[1].
  for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    std::uint32_t v = (std::uint32_t{bytes[i]} << 24) | (std::uint32_t{bytes[i + 1]} << 16) |
                      (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
    char group[5];
    for (int j = 4; j >= 0; --j) {
      group[j] = kAlphabet[v % 85];
      v /= 85;
    }
    out.append(group, 5);
  }
  return out;
}

std::optional<std::string> z85_decode(std::string_view text) {
  if (text.size() % 5 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 5) {
    std::uint64_t v = 0;
    for (std::size_t j = 0; j < 5; ++j) {
      int d = alphabet_index(text[i + j]);
      if (d < 0) return std::nullopt;
      v = v * 85 + static_cast<std::uint64_t>(d);
    }
    // Five base-85 digits can reach 85^5 - 1 = 4437053124, which is above 4294967295, so some
    // well-formed-looking groups have no 4-byte value and are refused.
    if (v > 0xFFFFFFFFu) return std::nullopt;
    out.push_back(static_cast<char>((v >> 24) & 0xFF));
    out.push_back(static_cast<char>((v >> 16) & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
    out.push_back(static_cast<char>(v & 0xFF));
  }
  return out;
}

std::string generate_invoke_key() {
  std::array<std::uint8_t, kInvokeKeyBytes> bytes{};
  std::size_t got = 0;
  // getrandom may fill fewer bytes than asked or be interrupted by a signal, so the loop keeps
  // requesting until all 16 bytes are filled.
  while (got < bytes.size()) {
    ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fputs("no entropy for the invoke key\n", stderr);
      std::abort();
    }
    got += static_cast<std::size_t>(n);
  }
  return z85_encode(bytes);
}

bool invoke_key_matches(std::string_view expected, std::string_view presented) {
  // The length is not secret (it is fixed); the contents are compared whole.
  if (expected.size() != presented.size() || expected.empty()) return false;
  return CRYPTO_memcmp(expected.data(), presented.data(), expected.size()) == 0;
}

}  // namespace corvane::shell
