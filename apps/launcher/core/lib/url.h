// URL parsing and serialisation after the WHATWG URL Standard, with its
// application/x-www-form-urlencoded serializer and parser. Hosts go through
// IDNA (UTS #46, non-transitional) by libidn2.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::url {

class Url {
 public:
  // The serialisation (with the fragment).
  const std::string& href() const { return href_; }
  // Lower case, without ':' ("https").
  std::string scheme() const { return scheme_; }
  std::string username() const { return username_; }
  std::string password() const { return password_; }
  // Serialised host (IPv6 in brackets, domains in ASCII lower case); nullopt when null.
  std::optional<std::string> host() const { return host_; }
  // Serialised host or "" when null (the JS hostname).
  std::string hostname() const { return host_.value_or(std::string()); }
  // nullopt when null; a scheme's default port is always null.
  std::optional<std::uint16_t> port() const { return port_; }
  // The serialised path: the opaque path as is, or "/seg/seg"; "" for a non-special
  // URL without path.
  std::string pathname() const;
  // Path segments; empty for an opaque path.
  const std::vector<std::string>& path_segments() const { return path_; }
  std::string search() const;  // "" or "?..."
  std::string hash() const;    // "" or "#..."
  std::optional<std::string> query() const { return query_; }        // without '?'
  std::optional<std::string> fragment() const { return fragment_; }  // without '#'
  // ASCII serialisation of the origin; "null" for an opaque origin.
  std::string origin() const;
  bool has_opaque_path() const { return opaque_path_.has_value(); }
  bool is_special() const;
  // href without the fragment.
  std::string serialize_without_fragment() const;

 private:
  friend class Parser;
  void rebuild();

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  std::optional<std::uint16_t> port_;
  std::vector<std::string> path_;
  std::optional<std::string> opaque_path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  std::string href_;
};

// Parses `input` against an optional base. On failure the error is a short text:
// "relative URL without a base", "relative URL with a cannot-be-a-base base",
// "empty host", "invalid port number", "invalid domain character",
// "invalid IPv4 address", "invalid IPv6 address", "invalid international domain name",
// "URLs more than 4 GB are not supported".
std::expected<Url, std::string> parse(std::string_view input, const Url* base = nullptr);

// The text with the user name and password of every address in it removed,
// so that a text quoting it gives no secret away ("https://u:pw@h/" ->
// "https://h/"), whether it parses or not: the address the parser reads (after
// it trims the text and drops tabs and newlines), and any other authority
// after a scheme or after "//" anywhere in the text (" https://u:pw@h",
// "//u:pw@h", "see https://u:pw@h"), wherever the authority seems to end: a
// password typed with "/", "?" or "#" in it ("https://u:p/w@h" -> "https://h")
// and a password after a user name without "//" ("u:pw@h" -> "u:h") go too. A
// text that parses keeps its scheme, host and port. Text that carries none
// comes back unchanged.
std::string without_userinfo(std::string_view text);

// What a refusal quotes of `text`: text::quoted_prefix of without_userinfo(),
// whose work is bounded by what is quoted. A text over 64 KiB is read from
// its start only, as a text that is no URL (the reading that hides the most),
// so no value of any length costs more than that.
std::string quoted_without_userinfo(std::string_view text, std::size_t max = 128);

// application/x-www-form-urlencoded: names and values are UTF-8; spaces become '+'.
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs);
// Splits at '&', then at the first '='; '+' is a space, %XX a byte, malformed UTF-8
// becomes U+FFFD.
std::vector<std::pair<std::string, std::string>> form_urldecode(std::string_view query);

enum class EncodeSet {
  c0_control,
  fragment,
  query,
  special_query,
  path,
  userinfo,
  component,
  form_urlencoded,  // spaces are encoded as %20 here; form_urlencode writes '+'
};

// Percent-encodes every byte in `set` (and every non-ASCII byte).
std::string percent_encode(std::string_view bytes, EncodeSet set);
// %XX (hex, either case) becomes the byte; anything else stays as is.
std::string percent_decode(std::string_view text);

// "domain to ASCII" with beStrict false: IDNA mapping and checks, then the
// forbidden domain code points. Error "invalid international domain name" or
// "invalid domain character".
std::expected<std::string, std::string> domain_to_ascii(std::string_view domain);

}  // namespace corvane::url
