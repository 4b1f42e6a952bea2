// Pieces shared by the URL parser's source files; not part of the public interface.
#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "lib/url.h"

namespace corvane::url::detail {

inline constexpr const char* kNoBase = "relative URL without a base";
inline constexpr const char* kOpaqueBase = "relative URL with a cannot-be-a-base base";
inline constexpr const char* kEmptyHost = "empty host";
inline constexpr const char* kInvalidPort = "invalid port number";
inline constexpr const char* kInvalidDomainCharacter = "invalid domain character";
inline constexpr const char* kInvalidIpv4 = "invalid IPv4 address";
inline constexpr const char* kInvalidIpv6 = "invalid IPv6 address";
inline constexpr const char* kInvalidIdn = "invalid international domain name";
inline constexpr const char* kTooLong = "URLs more than 4 GB are not supported";

// Every malformed UTF-8 sequence becomes U+FFFD (maximal subparts, as the
// Encoding Standard's decoder does).
std::string utf8_sanitize(std::string_view bytes);

bool in_encode_set(unsigned char c, EncodeSet set);
void percent_encode_append(std::string& out, std::string_view bytes, EncodeSet set);

// The host parser: the serialised host (domain, "a.b.c.d", "[v6]" or opaque host).
// Callers handle the empty host themselves.
std::expected<std::string, std::string> parse_host(std::string_view input, bool is_not_special);

// How many bytes without_userinfo() has read on this thread so far, every
// byte counted each time it is looked at: for tests of its cost.
std::size_t redaction_steps_taken();

}  // namespace corvane::url::detail
