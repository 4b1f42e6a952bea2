#include "src/app/external_urls.h"

#include <cstdlib>
#include <optional>
#include <vector>

#include "build_config.h"
#include "lib/text.h"
#include "lib/url.h"
#include "src/app/commands.h"
#include "src/app/rate_limit.h"

namespace corvane {
namespace {

constexpr const char* kHostVariables[] = {"CORVANE_CONTROL_PLANE_URL", "CORVANE_AUTH_URL", "CORVANE_DOCS_URL",
                                          "CORVANE_ACCOUNT_URL"};

// Starting at `*next`, the host of the next variable that is set, valid UTF-8
// and a URL with a host; the others are skipped.
std::optional<std::string> next_env_url_host(std::size_t* next) {
  while (*next < std::size(kHostVariables)) {
    const char* value = std::getenv(kHostVariables[(*next)++]);
    if (value == nullptr || !text::is_valid_utf8(value)) continue;
    auto parsed = url::parse(value);
    if (!parsed) continue;
    auto host = parsed->host();
    if (host) return host;
  }
  return std::nullopt;
}

void sort_host_list(std::vector<std::string>& hosts) {
  // Insertion sort: the list holds at most four hosts.
  for (std::size_t i = 1; i < hosts.size(); ++i) {
    for (std::size_t j = i; j > 0 && hosts[j] < hosts[j - 1]; --j) std::swap(hosts[j], hosts[j - 1]);
  }
}

}  // namespace

std::set<std::string> external_host_allowlist() {
  const std::string root(build::kRootDomain);
  std::set<std::string> hosts{"account." + root, "docs." + root, root};
  for (const char* product : {"kessary", "sorrin", "brisel", "drume"}) hosts.insert(std::string(product) + "." + root);

  std::vector<std::string> from_env;
  std::size_t next = 0;
  while (auto host = next_env_url_host(&next)) from_env.push_back(std::move(*host));
  sort_host_list(from_env);
  hosts.insert(from_env.begin(), from_env.end());
  return hosts;
}

std::expected<void, platform::OpenFailure> open_with_system(const std::string& target) {
  if (auto failure = platform::run_system_opener(target)) return std::unexpected(std::move(*failure));
  return {};
}

VoidResult open_external_url(const std::string& text) {
  auto parsed = url::parse(text);
  if (!parsed) return std::unexpected("Invalid URL: " + parsed.error());
  const auto host = parsed->host();
  const std::string scheme = parsed->scheme();
  bool allowed = false;
  if (host && (scheme == "http" || scheme == "https")) {
    // Plain http to the loopback names is allowed on any port; every other
    // host must be a member, matched exactly.
    allowed = (scheme == "http" && (*host == "localhost" || *host == "127.0.0.1")) ||
              external_host_allowlist().contains(*host);
  }
  if (!allowed) return std::unexpected(std::string("URL host is not in the external allowlist"));
  if (auto opened = open_with_system(parsed->href()); !opened) {
    return std::unexpected("Failed to open browser: " + opened.error().text);
  }
  return {};
}

VoidResult open_product_url(RateLimitState& rate, const std::string& text) {
  if (auto refused = check_rate_limit(rate, "open_product_url")) return std::unexpected(*refused);
  auto parsed = url::parse(text);
  if (!parsed) return std::unexpected("Invalid URL: " + parsed.error());
  const std::string scheme = parsed->scheme();
  bool product = false;
  for (auto s : kProductSchemes) product = product || s == scheme;
  // A scheme can be as long as the page's message: the refusal quotes its start.
  if (!product)
    return std::unexpected("Refused: scheme `" + text::quoted_prefix(scheme) + "` is not a Corvane product scheme");
  if (auto opened = open_with_system(parsed->href()); !opened) {
    return std::unexpected("Failed to open product URL: " + opened.error().text);
  }
  return {};
}

}  // namespace corvane
