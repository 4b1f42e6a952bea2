// The rules of a proxy the page saved: what makes a proxy URL that names
// exactly its host and its port.
#include "src/installs/proxy_config.h"

#include <optional>
#include <string>

#include "lib/text.h"
#include "lib/url.h"
#include "lib/url_detail.h"

namespace corvane::net {
namespace {

// Next code point of well-formed UTF-8 text.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  if (i + n > s.size()) n = 1;
  char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += n;
  return cp;
}

// White space as the page's check sees it (ECMAScript \s) and control characters.
bool space_or_control(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case 0x20: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// No character that ends or changes a host in a URL, and none that the transport
// refuses in a proxy's host name (! $ & ' ( ) * + , ; = " ` { }).
bool plain_host_characters(std::string_view host) {
  for (std::size_t i = 0; i < host.size();) {
    const char32_t c = next_code_point(host, i);
    if (space_or_control(c)) return false;
    switch (c) {
      case '#': case '%': case '/': case ':': case '<': case '>': case '?': case '@':
      case '[': case '\\': case ']': case '^': case '|':
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
      case ';': case '=': case '"': case '`': case '{': case '}':
        return false;
      default:
        break;
    }
  }
  return true;
}

}  // namespace

bool acceptable_proxy_host(std::string_view host) {
  // Text only: a broken sequence could hide a delimiter the URL parser would see.
  if (host.empty() || !text::is_valid_utf8(host)) return false;
  // A bracketed IPv6 literal is the one host that may hold ":" (and its brackets).
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    return url::detail::parse_host(host, false).has_value();
  }
  if (!plain_host_characters(host)) return false;
  // Characters alone do not make a host: "1.2.3.256" is no IPv4 address, "xn--zz" no
  // label, and IDNA maps a full-width ":" or "@" to the delimiter itself. The host
  // must be one as the URL Standard reads it inside a proxy address, and what IDNA
  // made of it must pass the character rule too (a full-width "$" becomes "$").
  auto parsed = url::parse("http://" + std::string(host) + ":1/");
  return parsed && parsed->host() && !parsed->host()->empty() && plain_host_characters(*parsed->host()) &&
         parsed->port() == std::optional<std::uint16_t>(1) && parsed->username().empty() &&
         parsed->password().empty() && parsed->pathname() == "/" && !parsed->query() && !parsed->fragment();
}

bool acceptable_proxy(const ProxyConfig& proxy) {
  if (proxy.scheme != "http" && proxy.scheme != "https") return false;
  return proxy.port != 0 && acceptable_proxy_host(proxy.host);
}

std::string proxy_url_text(const ProxyConfig& proxy) {
  return proxy.scheme + "://" + proxy.host + ":" + std::to_string(proxy.port);
}

}  // namespace corvane::net
