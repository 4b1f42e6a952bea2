// A small blocking HTTP/1.1 client over libcurl: one easy handle per request,
// nothing pooled or kept between calls. Failures come back as values whose
// text() is the display text the commands append to their own sentences.
//
// Defaults: the only default header is "Accept: */*"; TLS verification on,
// trusting the system's authorities or the file named by SSL_CERT_FILE; only
// http and https; the proxy from the environment (ALL_PROXY, HTTP_PROXY,
// HTTPS_PROXY, either case, read here) unless one is given; no time-out.
#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Which redirects are followed (at most kMaxRedirects); a redirect to any other
// scheme, or one past the limit, fails with Error::Kind::Redirect.
enum class Redirects { None, HttpsOnly, HttpOrHttps };
inline constexpr int kMaxRedirects = 10;

// The head of the final response (after redirects).
struct Head {
  long status = 0;
  Headers headers;                            // names as the server sent them
  std::optional<std::uint64_t> content_length;  // only when the body's length is fixed exactly
  std::string url;                            // address that answered (after redirects)

  // First header with this name, compared without case.
  std::optional<std::string_view> header(std::string_view name) const;
};

struct Request {
  std::string method = "GET";
  std::string url;  // absolute http(s) URL, normally a serialised, host-checked URL
  Headers headers;  // sent in order after the default ones
  std::string body;

  // Explicit proxy for every scheme ("http://host:port"); the environment is
  // then not consulted. nullopt: the environment's proxy, if any.
  std::optional<std::string> proxy;
  bool no_proxy = false;  // never use a proxy (loopback requests)

  Redirects redirects = Redirects::HttpsOnly;
  // Redirects must stay on the request's own origin (scheme, host, port), for
  // exchanges whose body or headers carry credentials. Whatever this says, a
  // hop to another origin never re-sends the body or a credential header.
  bool same_origin_redirects = false;
  // Asked about every redirect target (absolute, serialised) before it is
  // followed; false refuses it with Kind::Redirect.
  std::function<bool(std::string_view url)> allow_redirect;
  std::chrono::milliseconds connect_timeout{0};  // 0: none
  std::chrono::milliseconds total_timeout{0};    // 0: none
  // A transfer that moves fewer than low_speed_bytes × low_speed_time bytes in
  // any low_speed_time fails as timed out (a stalled server). The bytes are
  // counted here over a sliding window, so a peer that sends a burst now and
  // then cannot hold the transfer; the window of each hop opens when the hop
  // starts. Whole seconds, 0: no limit.
  std::chrono::seconds low_speed_time{0};
  long low_speed_bytes = 1;

  // Called once the final head has arrived, before any body byte is read.
  // Return false to end the request there: perform() then succeeds with the
  // head and an empty body (for "the body is not read" paths).
  std::function<bool(const Head&)> on_head;
  // When set, body bytes go here in arrival order instead of Response::body.
  // Return false to abort: perform() fails with Kind::Aborted.
  std::function<bool(std::string_view chunk)> on_body;
  // Called on the request's thread often while bytes flow and about once a
  // second while none do: for work paced by time rather than by bytes.
  // Return false to abort, as from on_body, also while no byte arrives.
  std::function<bool()> on_tick;
  // In-memory bodies only: a body longer than this fails with Kind::TooLarge,
  // at the head when its length is announced; 0: unlimited.
  std::size_t max_body = 0;
};

struct Response {
  Head head;
  std::string body;  // empty when on_body was set or on_head stopped the request
  long status() const { return head.status; }
};

struct Error {
  enum class Kind {
    Builder,   // "builder error": bad URL, scheme, header or proxy; nothing was sent
    Request,   // "error sending request": connect, proxy, TLS or exchange failed before the head
    Redirect,  // "error following redirect": refused scheme or too many redirects
    Body,      // "request or response body error": the body broke off
    Decode,    // "error decoding response body": callers use it for bodies they cannot read
    TooLarge,  // "response body too large": max_body exceeded
    Aborted,   // "request aborted": on_body returned false
  };
  Kind kind = Kind::Request;
  std::string url;      // attached address ("" when none); shown in text()
  bool timed_out = false;
  std::string detail;   // the transport's own message, for logs; not part of text()

  // The kind's phrase, followed by " for url (<url>)" when an address is
  // attached; the address is quoted without its user information, and any
  // byte of it that is not UTF-8 as %XX.
  std::string text() const;
};

std::string_view kind_text(Error::Kind kind);

// Canonical reason phrase of a status code from our own table; "" when the code has none.
std::string_view reason_phrase(long status);
// "<code> <phrase>", or "<code> <unknown status code>" for a code without one.
std::string status_text(long status);

// Parses an explicit proxy URL text the way perform() would use it: scheme
// http, https, socks5 or socks5h, a host, an optional port. nullopt when usable,
// else the Builder error.
std::optional<Error> check_proxy(std::string_view proxy_url);

// Blocking; call it from a worker thread, never from the main thread.
std::expected<Response, Error> perform(const Request& request);

// The stall rule's count: the bytes a transfer moved over a sliding window.
// The running total is sampled at most once per window/32, so the memory is
// fixed whatever the rate. A sample holds the total at its own time, so the
// count is never below the truth (a transfer is never ended early) and above
// it by at most the spacing of the samples.
class StallWindow {
 public:
  using Clock = std::chrono::steady_clock;
  StallWindow(Clock::duration window, std::uint64_t floor_bytes, Clock::time_point start);
  // Notes the running total at `now`; true when a whole window has passed
  // and the last one moved fewer than floor_bytes.
  bool stalled(std::uint64_t total, Clock::time_point now);

 private:
  struct Sample {
    Clock::time_point at;
    std::uint64_t total;
  };
  Clock::duration window_, step_;
  std::uint64_t floor_;
  std::deque<Sample> samples_;
};

}  // namespace corvane::http
