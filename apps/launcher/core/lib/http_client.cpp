/*
 * Sends one HTTP or HTTPS request through libcurl and follows redirects by its own rules, one hop
 * at a time. perform() checks the request, then for each hop resets a single easy handle, sets
 * every option again and points the callbacks at a fresh Transfer, which they fill as the head
 * lines, body bytes and progress ticks come in. After each transfer, the flags in Transfer decide
 * the outcome: the response, an error, or the next hop's URL, method and headers. The Response is
 * shared by all hops, but only the final head and its body reach it. global_init() runs before any
 * libcurl call.
 */
#include "lib/http_client.h"

#include "lib/text.h"
#include "lib/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace corvane::http {
namespace {

// Case-insensitive comparison of ASCII text; strings of different length never match.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Strips spaces and tabs at the front, and CR and LF too at the back, because header lines arrive
// with their line ending: "  Host: x\r\n" gives "Host: x".
std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// Runs curl_global_init at most once per process. Its result is not checked: if the library is
// missing, curl_easy_init fails later instead.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One deleter with an overload for each handle type, so all three unique_ptr aliases can share it.
struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, CurlDeleter>;
using UrlHandle = std::unique_ptr<CURLU, CurlDeleter>;
using Slist = std::unique_ptr<curl_slist, CurlDeleter>;

// Copies the part out and returns libcurl's string with curl_free. Any error or null result gives
// nullopt.
std::optional<std::string> url_part(CURLU* u, CURLUPart part, unsigned int flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

// The parts of an absolute URL that perform() relies on, or nullopt.
struct UrlParts {
  std::string scheme, host, port;  // port: the default port of the scheme when none is written
  std::string origin() const {
    std::string h = host;
    std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return std::tolower(c); });
    return scheme + "://" + h + ":" + port;
  }
};
// Given a handle that already holds a URL, libcurl resolves `text` against it; this is how a
// relative Location is read. A NUL is refused because c_str() would cut the text there. A part
// that cannot be read becomes empty, so callers must check host and scheme themselves.
std::optional<UrlParts> split_url(const std::string& text, CURLU* base_for_relative = nullptr) {
  CURLU* u = base_for_relative;
  UrlHandle own;
  if (u == nullptr) {
    own.reset(curl_url());
    u = own.get();
  }
  if (text.find('\0') != std::string::npos) return std::nullopt;
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
  UrlParts parts;
  parts.scheme = url_part(u, CURLUPART_SCHEME).value_or("");
  parts.host = url_part(u, CURLUPART_HOST).value_or("");
  parts.port = url_part(u, CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
  return parts;
}

// The `c != 0` test is needed because strchr finds the terminating NUL when asked for 0.
bool is_token_char(unsigned char c) {
  if (std::isalnum(c)) return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

// The name must be a non-empty token. The value may hold no control byte except tab, so a CR or LF
// can never start an extra header line.
bool valid_header(const std::pair<std::string, std::string>& h) {
  if (h.first.empty()) return false;
  for (unsigned char c : h.first)
    if (!is_token_char(c)) return false;
  for (unsigned char c : h.second)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

// An unset variable and an empty one both count as absent.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

// The environment's proxy for a request scheme: the scheme's own variable in
// either case (lower case first), then ALL_PROXY.
std::optional<std::string> environment_proxy(std::string_view scheme) {
  std::optional<std::string> v;
  // Every scheme other than "https" reads the http variables.
  if (scheme == "https") {
    v = env("https_proxy");
    if (!v) v = env("HTTPS_PROXY");
  } else {
    v = env("http_proxy");
    if (!v) v = env("HTTP_PROXY");
  }
  if (!v) v = env("all_proxy");
  if (!v) v = env("ALL_PROXY");
  if (!v) return std::nullopt;
  // A bare "host:port" means an http proxy.
  if (v->find("://") == std::string::npos) *v = "http://" + *v;
  if (check_proxy(*v)) return std::nullopt;  // an unusable environment proxy is ignored
  return v;
}

// Headers that prove who the caller is; never sent to an origin other than the first.
bool is_credential_header(std::string_view name) {
  return iequals(name, "authorization") || iequals(name, "proxy-authorization") || iequals(name, "cookie") ||
         iequals(name, "apikey");
}

// Only these statuses are followed; 300 and 304 are handed over as final answers.
bool is_redirect_status(long s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

// Transfer state shared with the callbacks for one hop.
struct Transfer {
  // Borrowed from perform(), which outlives every callback of the hop.
  const Request* req = nullptr;
  Response* resp = nullptr;
  Head head;                 // head being received
  // Set by a status line and cleared by the blank line that ends the head. Lines outside a head
  // are ignored.
  bool in_head = false;
  bool head_done = false;    // the final head was handed over
  bool redirect = false;     // stopped at a redirect to follow
  bool stopped = false;      // on_head asked to stop
  bool aborted = false;      // on_body asked to stop
  bool too_large = false;
  bool stalled = false;      // the stall rule ended it
  std::optional<StallWindow> stall;
  // The stall rule counts head bytes as progress too.
  std::uint64_t received = 0;  // head and body bytes of this hop
  Redirects policy = Redirects::HttpsOnly;
  std::string url;           // address of this hop
};

// A length is known only when there is no Transfer-Encoding and every Content-Length is all digits
// and agrees: two "10" headers give 10, but "10" and "11" give nullopt. The limit of 19 digits
// keeps n inside 64 bits.
std::optional<std::uint64_t> exact_length(const Headers& headers) {
  std::optional<std::uint64_t> length;
  for (const auto& [name, value] : headers) {
    if (iequals(name, "transfer-encoding")) return std::nullopt;
    if (!iequals(name, "content-length")) continue;
    std::string_view v = trim_ows(value);
    if (v.empty() || v.size() > 19) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : v) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (length && *length != n) return std::nullopt;
    length = n;
  }
  return length;
}

// Called once per head line. Returning anything other than n makes libcurl end the transfer, so
// every early stop below returns 0.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->received += n;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    t->head = Head{};
    t->in_head = true;
    // Reads up to three digits after the first space: "HTTP/1.1 204 No Content" gives 204. No
    // digits give status 0.
    auto sp = line.find(' ');
    long status = 0;
    if (sp != std::string_view::npos) {
      for (size_t i = sp + 1; i < line.size() && i < sp + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') break;
        status = status * 10 + (line[i] - '0');
      }
    }
    t->head.status = status;
    return n;
  }
  // Lines arriving before any status line are ignored.
  if (!t->in_head) return n;
  std::string_view body = trim_ows(line);
  if (!body.empty()) {
    auto colon = body.find(':');
    // Lines without a colon are dropped.
    if (colon != std::string_view::npos)
      t->head.headers.emplace_back(std::string(body.substr(0, colon)), std::string(trim_ows(body.substr(colon + 1))));
    return n;
  }
  // End of a head.
  t->in_head = false;
  if (t->head.status >= 100 && t->head.status < 200) return n;  // interim answer; the real one follows
  // A redirect status without a Location header is handed over as the final answer.
  if (t->policy != Redirects::None && is_redirect_status(t->head.status) && t->head.header("location")) {
    t->redirect = true;
    return 0;  // the redirect's own body is not wanted
  }
  // The head is finished and copied into the response before on_head sees it, so stopping there
  // still leaves the caller the head.
  t->head.content_length = exact_length(t->head.headers);
  t->head.url = t->url;
  t->head_done = true;
  t->resp->head = t->head;
  if (t->req->on_head && !t->req->on_head(t->resp->head)) {
    t->stopped = true;
    return 0;
  }
  // A body announced larger than the bound is refused before any of it is read.
  if (!t->req->on_body && t->req->max_body != 0 && t->head.content_length &&
      *t->head.content_length > t->req->max_body) {
    t->too_large = true;
    return 0;
  }
  return n;
}

// When on_body is given, every byte goes to it and max_body is not applied here. Otherwise bytes
// are stored up to the bound: with max_body 100, 90 bytes stored and 20 arriving, the transfer
// ends as too_large.
size_t on_body_bytes(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->received += n;
  if (t->req->on_body) {
    if (!t->req->on_body(std::string_view(data, n))) {
      t->aborted = true;
      return CURL_WRITEFUNC_ERROR;
    }
    return n;
  }
  // This also catches bodies whose length was not announced, such as chunked ones.
  if (t->req->max_body != 0 && t->resp->body.size() + n > t->req->max_body) {
    t->too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t->resp->body.append(data, n);
  return n;
}

// Called by the transport often while bytes flow and about once a second while
// none do: the request's tick, and the stall rule is judged here.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  if (t->req->on_tick && !t->req->on_tick()) {
    t->aborted = true;
    return 1;  // ends the transfer
  }
  if (!t->stall) return 0;
  // Bytes sent count as progress too, so a slow upload is not taken for a stall.
  const std::uint64_t sent = ulnow > 0 ? static_cast<std::uint64_t>(ulnow) : 0;
  if (!t->stall->stalled(t->received + sent, StallWindow::Clock::now())) return 0;
  t->stalled = true;
  return 1;  // ends the transfer
}

// An empty url leaves the address out of the error's text.
Error make_error(Error::Kind kind, std::string url = {}, std::string detail = {}) {
  Error e;
  e.kind = kind;
  e.url = std::move(url);
  e.detail = std::move(detail);
  return e;
}

}  // namespace

// A new sample is taken at most once per step, so about 33 samples cover a window. The first
// sample, total 0, marks the start.
StallWindow::StallWindow(Clock::duration window, std::uint64_t floor_bytes, Clock::time_point start)
    : window_(window), step_(window / 32), floor_(floor_bytes) {
  samples_.push_back({start, 0});
}

// Totals must never decrease, because the difference is unsigned. Example: with a window of 32 s,
// samples come about one second apart. At now = 40 s the edge is 8 s, and every sample before the
// newest one at or before 8 s is dropped. If the total grew by less than the floor since that
// sample, the transfer has stalled.
bool StallWindow::stalled(std::uint64_t total, Clock::time_point now) {
  if (now - samples_.back().at >= step_) samples_.push_back({now, total});
  // The newest sample at or before the window's edge stands for the total there.
  const Clock::time_point edge = now - window_;
  while (samples_.size() > 1 && samples_[1].at <= edge) samples_.pop_front();
  const Sample& first = samples_.front();
  if (first.at > edge) return false;  // not a whole window yet
  return total - first.total < floor_;
}

// Returns the first header whose name matches, ignoring case.
std::optional<std::string_view> Head::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return std::string_view(v);
  return std::nullopt;
}

std::string_view kind_text(Error::Kind kind) {
  switch (kind) {
    case Error::Kind::Builder: return "builder error";
    case Error::Kind::Request: return "error sending request";
    case Error::Kind::Redirect: return "error following redirect";
    case Error::Kind::Body: return "request or response body error";
    case Error::Kind::Decode: return "error decoding response body";
    case Error::Kind::TooLarge: return "response body too large";
    case Error::Kind::Aborted: return "request aborted";
  }
  // Reached only for a value outside the enumerators.
  return "error sending request";
}

// Userinfo is removed from the quoted address before it goes into the text.
std::string Error::text() const {
  std::string s(kind_text(kind));
  // A peer's Location may hold any byte: the quoted address stays valid text.
  if (!url.empty()) s += " for url (" + text::percent_encode_invalid_utf8(url::without_userinfo(url)) + ")";
  return s;
}

// Gives an empty phrase for any code not listed.
std::string_view reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

// Example: 299 gives "299 <unknown status code>".
std::string status_text(long status) {
  std::string_view phrase = reason_phrase(status);
  return std::to_string(status) + " " + std::string(phrase.empty() ? "<unknown status code>" : phrase);
}

// The result has a value when the proxy is unusable, meaning no host or a scheme other than http,
// https, socks5 or socks5h. nullopt means the proxy can be used.
std::optional<Error> check_proxy(std::string_view proxy_url) {
  global_init();
  auto parts = split_url(std::string(proxy_url));
  if (!parts || parts->host.empty()) return make_error(Error::Kind::Builder);
  const std::string& s = parts->scheme;
  if (s != "http" && s != "https" && s != "socks5" && s != "socks5h") return make_error(Error::Kind::Builder);
  return std::nullopt;
}

// Checks headers, the method and the proxy before any network use; any of them failing gives a
// Builder error. Each pass of the loop below is one hop.
std::expected<Response, Error> perform(const Request& request) {
  global_init();

  for (const auto& h : request.headers)
    if (!valid_header(h)) return std::unexpected(make_error(Error::Kind::Builder));
  if (request.method.empty() || !std::all_of(request.method.begin(), request.method.end(),
                                             [](char c) { return is_token_char(static_cast<unsigned char>(c)); }))
    return std::unexpected(make_error(Error::Kind::Builder));
  if (request.proxy && check_proxy(*request.proxy)) return std::unexpected(make_error(Error::Kind::Builder));

  // Kept across hops so that each Location is resolved against the URL of the hop that sent it.
  UrlHandle location_parser(curl_url());
  auto first = split_url(request.url);
  if (!first) return std::unexpected(make_error(Error::Kind::Builder));
  // Only absolute http or https URLs with a host can be requested.
  if (first->host.empty() || (first->scheme != "http" && first->scheme != "https"))
    return std::unexpected(make_error(Error::Kind::Builder, request.url));

  Easy easy(curl_easy_init());
  if (!easy) return std::unexpected(make_error(Error::Kind::Builder, {}, "curl_easy_init failed"));
  CURL* h = easy.get();

  // Read once and used for both the origin's and the proxy's certificate check.
  const auto ca_file = env("SSL_CERT_FILE");
  // A deadline only when a total time-out is set.
  const bool has_deadline = request.total_timeout.count() > 0;
  // Every hop draws from this one deadline, so redirects share a single total time-out.
  const auto deadline = std::chrono::steady_clock::now() + request.total_timeout;

  Response response;
  std::string url = request.url;
  std::string scheme = first->scheme;
  const std::string first_origin = first->origin();
  std::string method = request.method;
  std::string body = request.body;
  Headers headers = request.headers;
  char curl_error[CURL_ERROR_SIZE];

  // `hop` counts the redirects already followed; hop 0 is the first request.
  for (int hop = 0;; ++hop) {
    // The reset clears the previous hop's options, which is why every option is set again below.
    curl_easy_reset(h);
    curl_error[0] = '\0';
    // A fresh Transfer keeps flags and counts from one hop out of the next.
    Transfer t;
    t.req = &request;
    t.resp = &response;
    t.policy = request.redirects;
    t.url = url;

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are followed below, by our own policy
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    if (ca_file) {
      curl_easy_setopt(h, CURLOPT_CAINFO, ca_file->c_str());
      curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, ca_file->c_str());
    }
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, curl_error);
    // The proxy's CONNECT answer never reaches on_header_line, so it cannot be taken for the
    // server's head.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header_line);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body_bytes);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    // The read buffer of the curl command line (its default is 16 KiB): fewer, larger pieces of a long body.
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 100L * 1024);

    // Proxy: none for loopback requests, the given one for every scheme, or the
    // environment's; an empty CURLOPT_PROXY keeps libcurl from reading the
    // environment by its own rules.
    std::optional<std::string> proxy;
    // no_proxy wins over everything. A given proxy is used for every scheme; otherwise the
    // environment is read for the current hop's scheme.
    if (!request.no_proxy) proxy = request.proxy ? request.proxy : environment_proxy(scheme);
    curl_easy_setopt(h, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
    // An empty no-proxy list keeps any host from bypassing the given proxy.
    if (request.proxy && !request.no_proxy) curl_easy_setopt(h, CURLOPT_NOPROXY, "");

    if (request.connect_timeout.count() > 0)
      curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    if (request.low_speed_time.count() > 0) {
      // Our own count, not the transport's low-speed check: that one averages
      // over a few seconds, so a burst now and then resets it for good.
      const auto floor = static_cast<std::uint64_t>(std::max(1L, request.low_speed_bytes)) *
                         static_cast<std::uint64_t>(request.low_speed_time.count());
      t.stall.emplace(request.low_speed_time, floor, StallWindow::Clock::now());
    }
    // The progress callback is installed only when a tick or the stall rule needs it.
    if (t.stall || request.on_tick) {
      curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
      curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    }
    if (has_deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // The remainder is at least 1 ms, because a time-out of 0 would mean no limit to libcurl.
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(left.count())));
    }

    // Method and body.
    if (method == "GET") {
      // GET and HEAD carry no body. Every other method is sent as POST with the body, and
      // CUSTOMREQUEST replaces the verb.
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      // libcurl keeps this pointer, so `body` must live past the perform call; it is declared
      // outside the loop.
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    curl_slist* list = nullptr;
    bool has_content_type = false;
    for (const auto& [name, value] : headers) {
      if (iequals(name, "content-type")) has_content_type = true;
      // An empty value is written as "Name;" because libcurl drops a "Name:" line with nothing
      // after it.
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      list = curl_slist_append(list, line.c_str());
    }
    if (method != "GET" && method != "HEAD") {
      list = curl_slist_append(list, "Expect:");  // no 100-continue round trip
      if (!has_content_type) list = curl_slist_append(list, "Content-Type:");  // no form type of our own
    }
    // Owns the list until the end of the hop, after the perform call is done with it.
    Slist header_list(list);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());

    const CURLcode rc = curl_easy_perform(h);
    // The error buffer's text is more specific, so it is preferred over the code's generic text.
    const std::string detail = curl_error[0] ? std::string(curl_error) : std::string(curl_easy_strerror(rc));

    // A stop asked for by on_head is a success carrying the head, even though libcurl reports an
    // error code.
    if (t.stopped) return response;
    if (t.aborted) return std::unexpected(make_error(Error::Kind::Aborted, {}, detail));
    if (t.too_large) return std::unexpected(make_error(Error::Kind::TooLarge, {}, detail));
    if (t.stalled) {
      // As a time-out of the transport would be: the body's failure once the head is in.
      Error e = make_error(t.head_done ? Error::Kind::Body : Error::Kind::Request, t.head_done ? "" : url,
                           "the transfer stalled");
      e.timed_out = true;
      return std::unexpected(std::move(e));
    }

    if (t.redirect) {
      const std::string location(*t.head.header("location"));
      // The current hop's URL is set as the base so that a relative Location resolves against it.
      if (curl_url_set(location_parser.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::unexpected(make_error(Error::Kind::Redirect, url, "bad base"));
      auto next = split_url(location, location_parser.get());
      auto next_url = next ? url_part(location_parser.get(), CURLUPART_URL) : std::nullopt;
      if (!next || !next_url) return std::unexpected(make_error(Error::Kind::Redirect, url, "bad Location"));
      // https is always allowed as a target, and http only under HttpOrHttps.
      const bool allowed = next->scheme == "https" ||
                           (next->scheme == "http" && request.redirects == Redirects::HttpOrHttps);
      if (!allowed || next->host.empty())
        return std::unexpected(make_error(Error::Kind::Redirect, *next_url, "redirect target refused"));
      // With kMaxRedirects of N, hops 0 to N-1 may redirect; a redirect on hop N is refused.
      if (hop >= kMaxRedirects)
        return std::unexpected(make_error(Error::Kind::Redirect, *next_url, "too many redirects"));
      // Each target is compared with the first origin, not with the previous hop's.
      const bool cross_origin = next->origin() != first_origin;
      if (cross_origin && request.same_origin_redirects)
        return std::unexpected(make_error(Error::Kind::Redirect, url, "redirect to another origin refused"));
      if (request.allow_redirect && !request.allow_redirect(*next_url))
        return std::unexpected(make_error(Error::Kind::Redirect, *next_url, "redirect target refused"));
      const long s = t.head.status;
      // 303 turns any method except HEAD into a GET; 301 and 302 do so only for POST. A PUT
      // answered with 302 keeps its method and body.
      if ((s == 303 && method != "HEAD") || ((s == 301 || s == 302) && method == "POST")) {
        method = "GET";
        body.clear();
        std::erase_if(headers, [](const auto& hv) {
          return iequals(hv.first, "content-type") || iequals(hv.first, "content-length");
        });
      }
      if (cross_origin) {
        // A body written for the first origin (a token, a form) is not handed to another.
        if (method != "GET" && method != "HEAD")
          return std::unexpected(make_error(Error::Kind::Redirect, url, "body not re-sent to another origin"));
        // `headers` carries over to later hops, so credentials removed here stay removed even if a
        // later hop returns to the first origin.
        std::erase_if(headers, [](const auto& hv) { return is_credential_header(hv.first); });
      }
      url = *next_url;
      scheme = next->scheme;
      continue;
    }

    if (rc == CURLE_OK) {
      // A transfer that succeeded without a final head yields no response.
      if (!t.head_done) return std::unexpected(make_error(Error::Kind::Request, url, "no response head"));
      return response;
    }
    // A failure before the head is a Request error carrying the URL; one after it is a Body error
    // without the URL.
    Error e = make_error(t.head_done ? Error::Kind::Body : Error::Kind::Request, t.head_done ? "" : url, detail);
    e.timed_out = rc == CURLE_OPERATION_TIMEDOUT;
    return std::unexpected(std::move(e));
  }
}

}  // namespace corvane::http
