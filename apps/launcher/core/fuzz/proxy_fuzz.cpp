// libFuzzer target for the native proxy decoder: the `proxy` argument as the
// page sends it, and the host rule. Whatever passes both, and parses as the
// client builder requires, makes a proxy URL that names exactly that host and
// that port, with no credentials, path, query or fragment of its own.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/url.h"
#include "src/app/args.h"
#include "src/installs/proxy_config.h"

namespace {

void check(const corvane::ProxyConfig& proxy) {
  if (!corvane::net::acceptable_proxy(proxy)) return;
  // The client is built only from a text that also parses (a host the URL
  // parser refuses, such as a bad international name, is refused there).
  const auto parsed = corvane::url::parse(corvane::net::proxy_url_text(proxy));
  if (!parsed) return;
  if (!parsed->host()) std::abort();
  const std::uint16_t default_port = proxy.scheme == "https" ? 443 : 80;
  if (parsed->port().value_or(default_port) != proxy.port) std::abort();
  if (parsed->scheme() != proxy.scheme || !parsed->username().empty() || !parsed->password().empty()) std::abort();
  if (parsed->pathname() != "/" || parsed->query() || parsed->fragment()) std::abort();
  // A literal host is the host: the proxy goes nowhere else.
  if (proxy.host.front() == '[' || proxy.host.find_first_not_of("0123456789.") == std::string::npos) {
    auto literal = corvane::url::parse("http://" + proxy.host + "/");
    if (!literal || literal->host() != parsed->host()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // As the page sends it: one argument object.
  corvane::args::Args a("fuzz", text, false);
  if (auto decoded = a.proxy("proxy"); decoded && *decoded) check(**decoded);
  // The host alone, with a port from the first two bytes.
  if (size >= 2) {
    const auto port = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
    for (const char* scheme : {"http", "https"}) check({scheme, std::string(text.substr(2)), port});
  }
  return 0;
}
