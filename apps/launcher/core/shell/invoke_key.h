// The per-run invoke key: 16 bytes from the system's entropy source, written
// as 20 printable characters (Z85: 5 characters per 4 bytes; no quote, no
// backslash, so it sits in JSON and script text without escaping).
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvane::shell {

inline constexpr std::size_t kInvokeKeyBytes = 16;
inline constexpr std::size_t kInvokeKeyChars = 20;

// Z85 of `bytes` (a multiple of 4 bytes long).
std::string z85_encode(std::span<const std::uint8_t> bytes);
// Inverse of z85_encode; nullopt for a length that is not a multiple of 5 or
// a character outside the alphabet.
std::optional<std::string> z85_decode(std::string_view text);

// A fresh key. Ends the process if the system cannot give entropy.
std::string generate_invoke_key();

// Compares the presented key with the expected one in time that does not
// depend on where they differ.
bool invoke_key_matches(std::string_view expected, std::string_view presented);

}  // namespace corvane::shell
