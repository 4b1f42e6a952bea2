// The page's saved proxy, as the commands receive it, and the rules it must pass.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

struct ProxyConfig {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;
  bool operator==(const ProxyConfig&) const = default;
};

}  // namespace corvane

namespace corvane::net {

// The proxy fields the page itself accepts: scheme exactly "http" or "https",
// a host as acceptable_proxy_host says, port 1 to 65535.
bool acceptable_proxy(const ProxyConfig& proxy);

// A proxy host that cannot change where the proxy URL points: UTF-8 text, not empty, and
// none of the URL's delimiters (":" would take the port's place, "#" and "?"
// end the authority, "@" adds credentials), C0 or C1 controls, white space, the
// other forbidden domain code points (%, <, >, [, \, ], ^, |) or the characters the
// transport refuses in a host name; and a host as the URL Standard reads it (IPv4
// numbers in range, valid IDNA), also after IDNA's mapping. A whole "[" IPv6
// literal "]" is accepted.
bool acceptable_proxy_host(std::string_view host);

// scheme "://" host ":" port, joined as they are.
std::string proxy_url_text(const ProxyConfig& proxy);

}  // namespace corvane::net
