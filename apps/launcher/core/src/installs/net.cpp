#include "src/installs/net.h"

#include <mutex>

#include "build_config.h"
#include "lib/text.h"
#include "lib/url.h"
#include "src/app/rate_limit.h"

namespace corvane {
namespace net {
namespace {

std::mutex g_limits_mu;
TransferLimits g_limits;

}  // namespace

TransferLimits transfer_limits() {
  std::lock_guard lock(g_limits_mu);
  return g_limits;
}

void set_transfer_limits(TransferLimits limits) {
  std::lock_guard lock(g_limits_mu);
  g_limits = limits;
}

bool is_maker_host(std::string_view host) {
  const std::string suffix = "." + std::string(build::kRootDomain);
  return host.size() >= suffix.size() && host.ends_with(suffix);
}

std::optional<std::string> checked_maker_url(std::string_view text) {
  auto parsed = url::parse(text);
  if (!parsed) return std::nullopt;
  auto host = parsed->host();
  if (!host || !is_maker_host(*host)) return std::nullopt;
  // The request goes to the form whose host was checked, never to the raw text.
  return parsed->serialize_without_fragment();
}

http::Request HttpClient::get(std::string url, http::Redirects redirects) const {
  http::Request r;
  r.method = "GET";
  r.url = std::move(url);
  r.proxy = proxy;
  r.redirects = redirects;
  const TransferLimits limits = transfer_limits();
  r.connect_timeout = limits.connect;
  r.low_speed_time = limits.low_speed_time;
  r.low_speed_bytes = limits.low_speed_bytes;
  return r;
}

Result<HttpClient> build_http_client(const std::optional<ProxyConfig>& proxy) {
  HttpClient client;
  if (!proxy) return client;
  const std::string invalid(kInvalidProxy);
  if (!acceptable_proxy(*proxy)) return std::unexpected(invalid);
  const std::string text = proxy_url_text(*proxy);
  // Our URL reader and the transport must both accept the text as it is.
  auto parsed = url::parse(text);
  if (!parsed || !parsed->host() || parsed->host()->empty() || http::check_proxy(text))
    return std::unexpected(invalid);
  client.proxy = text;
  return client;
}

}  // namespace net

Result<std::string> fetch_text(RateLimitState& rate, const std::string& url, const std::optional<ProxyConfig>& proxy) {
  if (auto refused = check_rate_limit(rate, "fetch_text")) return std::unexpected(*refused);
  auto checked = net::checked_maker_url(url);
  if (!checked)
    return std::unexpected("refused: `" + url::quoted_without_userinfo(url) + "` is not a " +
                           std::string(build::kRootDomain) + " host");
  auto client = net::build_http_client(proxy);
  if (!client) return std::unexpected(client.error());

  http::Request req = client->get(*checked, http::Redirects::HttpOrHttps);
  // Every hop must be a maker host, not only the address the page gave.
  req.allow_redirect = [](std::string_view target) { return net::checked_maker_url(target).has_value(); };
  req.total_timeout = net::transfer_limits().fetch_total;
  req.max_body = net::kMaxFetchTextBytes;
  req.on_head = [](const http::Head& head) { return head.status >= 200 && head.status <= 299; };
  auto response = http::perform(req);
  if (!response) return std::unexpected(response.error().text());
  if (response->status() < 200 || response->status() > 299)
    return std::unexpected("status " + http::status_text(response->status()));
  std::string body = net::lossy_utf8(response->body);
  // The reply is bounded as the page receives it: a control byte takes six
  // bytes there and a replaced one three, a quote or a line feed two.
  if (text::json_string_bytes(body) > net::kMaxFetchTextReplyBytes)
    return std::unexpected(std::string(http::kind_text(http::Error::Kind::TooLarge)));
  return body;
}

}  // namespace corvane
