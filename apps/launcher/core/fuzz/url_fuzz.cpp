// libFuzzer target for the URL parser: no crash or hang on any input, and a
// parsed URL's serialisation parses back to itself (also against a base, whose
// result must then stand alone). The form-urlencoded pair also round-trips, and
// a URL quoted without its user information leads where it led, without it.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "lib/url.h"

namespace {

void check_round_trip(const corvane::url::Url& u) {
  const auto again = corvane::url::parse(u.href());
  if (!again || again->href() != u.href()) std::abort();
  // Components read back the same.
  if (again->host() != u.host() || again->port() != u.port() || again->pathname() != u.pathname() ||
      again->query() != u.query() || again->fragment() != u.fragment() || again->origin() != u.origin()) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static const auto kHttpBase = corvane::url::parse("http://user:pw@base.example:8080/dir/file?q#f");
  static const auto kFileBase = corvane::url::parse("file:///C:/dir/file");
  static const auto kOpaqueBase = corvane::url::parse("corvane:opaque?q");

  if (const auto u = corvane::url::parse(input)) check_round_trip(*u);
  for (const auto* base : {&*kHttpBase, &*kFileBase, &*kOpaqueBase}) {
    if (const auto u = corvane::url::parse(input, base)) check_round_trip(*u);
  }
  (void)corvane::url::domain_to_ascii(input);

  // A URL quoted without its user information is the same address with none: the credentials go (and those of
  // any address quoted inside it), where it leads stays. Whatever the text, nothing is left to take out after.
  const std::string quoted = corvane::url::without_userinfo(input);
  if (corvane::url::without_userinfo(quoted) != quoted) std::abort();
  if (const auto u = corvane::url::parse(input)) {
    const auto shown = corvane::url::parse(quoted);
    if (!shown || !shown->username().empty() || !shown->password().empty()) std::abort();
    if (shown->scheme() != u->scheme() || shown->host() != u->host() || shown->port() != u->port()) std::abort();
    // Only a part that holds an "@" (so perhaps an address with credentials) may differ.
    const auto same_or_at = [](const std::optional<std::string>& a, const std::optional<std::string>& b) {
      return a == b || (b && b->find('@') != std::string::npos);
    };
    if (!same_or_at(shown->pathname(), u->pathname()) || !same_or_at(shown->query(), u->query()) ||
        !same_or_at(shown->fragment(), u->fragment()))
      std::abort();
  }

  // Decoding what was encoded gives the pairs back (inputs are UTF-8 after decoding).
  const auto pairs = corvane::url::form_urldecode(input);
  if (corvane::url::form_urldecode(corvane::url::form_urlencode(pairs)) != pairs) std::abort();
  return 0;
}
