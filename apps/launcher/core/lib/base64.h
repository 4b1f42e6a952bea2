// Base64 (RFC 4648): strict decode of the URL-safe alphabet without padding,
// and encode with the standard alphabet and padding.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace corvane::base64 {

// URL-safe alphabet (A-Z a-z 0-9 - _), no padding. Fails on any other
// character ("=" included), on a length with remainder 1 modulo 4, and when the
// unused low bits of a short final group are not zero. Empty input gives no bytes.
std::optional<std::string> decode_url_nopad(std::string_view text);

// Standard alphabet (A-Z a-z 0-9 + /) with "=" padding.
std::string encode(std::string_view bytes);

// URL-safe alphabet without padding.
std::string encode_url_nopad(std::string_view bytes);

}  // namespace corvane::base64
