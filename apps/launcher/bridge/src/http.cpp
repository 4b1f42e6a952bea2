/*
 * Reads and writes the HTTP/1.1 text the Bridge exchanges and checks that requests are addressed
 * to the loopback host. parse_request_head turns a head with CRLF line endings into an
 * HttpRequest. It refuses malformed lines, unsupported versions and any body not sized by exactly
 * one Content-Length; reading the body is left to the caller. serialize_response writes the status
 * line, fixed headers and body as one string. Both loopback checks share one authority parser, and
 * query_value decodes keys and values with percent_decode.
 */
#include "http.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace corvane::bridge {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  // Compares through unsigned char with tolower, so header names match regardless of case, e.g.
  // "content-length" equals "Content-Length".
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool is_token_char(char c) {
  // HTTP token characters: letters, digits and the listed symbols; used to validate methods and
  // header names.
  if (std::isalnum(static_cast<unsigned char>(c))) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool all_digits(std::string_view s) {
  // An empty string does not count as digits, so an empty port or an empty Content-Length is
  // refused.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// "localhost", "127.0.0.1" or "[::1]" followed by nothing or ":<digits>".
bool is_loopback_authority(std::string_view authority) {
  std::string_view host = authority;
  std::string_view port;
  // A bracketed IPv6 host keeps its brackets, and only a port may follow ']': "[::1]:8080" splits
  // into "[::1]" and ":8080".
  if (!host.empty() && host.front() == '[') {
    auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    port = host.substr(close + 1);
    host = host.substr(0, close + 1);
  } else if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
    port = host.substr(colon);
    host = host.substr(0, colon);
  }
  if (!port.empty() && (port.front() != ':' || !all_digits(port.substr(1)))) return false;
  const std::string h = lower(host);
  // Compared after lowercasing, so "LOCALHOST" passes.
  return h == "localhost" || h == "127.0.0.1" || h == "[::1]";
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
  // Returns the first match in arrival order. The view points into headers, so it is valid only
  // while the request and its headers are unchanged.
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return std::string_view(v);
  }
  return std::nullopt;
}

std::size_t HttpRequest::header_count(std::string_view name) const {
  return static_cast<std::size_t>(
      std::count_if(headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); }));
}

std::expected<HttpRequest, std::string> parse_request_head(std::string_view head) {
  HttpRequest req;
  // Each call consumes one CRLF-terminated line from head. A trailing piece without CRLF is never
  // returned, so a head that stops mid-line fails.
  auto next_line = [&head]() -> std::optional<std::string_view> {
    auto end = head.find("\r\n");
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = head.substr(0, end);
    head.remove_prefix(end + 2);
    return line;
  };

  auto request_line = next_line();
  if (!request_line) return std::unexpected("incomplete request line");
  // Splitting at the first and last space puts any inner space into the target, where the
  // control-character check below refuses it, e.g. "GET /a b HTTP/1.1".
  auto sp1 = request_line->find(' ');
  auto sp2 = request_line->rfind(' ');
  if (sp1 == std::string_view::npos || sp1 == sp2) return std::unexpected("malformed request line");
  req.method = std::string(request_line->substr(0, sp1));
  req.target = std::string(request_line->substr(sp1 + 1, sp2 - sp1 - 1));
  std::string_view version = request_line->substr(sp2 + 1);
  if (req.method.empty() || !std::all_of(req.method.begin(), req.method.end(), is_token_char)) {
    return std::unexpected("malformed method");
  }
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return std::unexpected("unsupported HTTP version");
  // Only targets starting with '/' are accepted, so absolute URLs and "*" are refused.
  if (req.target.empty() || req.target.front() != '/') return std::unexpected("unsupported request target");
  if (std::any_of(req.target.begin(), req.target.end(),
                  [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; })) {
    return std::unexpected("malformed request target");
  }
  auto q = req.target.find('?');
  req.path = req.target.substr(0, q);
  if (q != std::string::npos) req.query = req.target.substr(q + 1);

  for (;;) {
    auto line = next_line();
    if (!line) return std::unexpected("incomplete header section");
    // The empty line ends the head; anything after it in head is ignored.
    if (line->empty()) break;
    auto colon = line->find(':');
    if (colon == std::string_view::npos || colon == 0) return std::unexpected("malformed header line");
    std::string_view name = line->substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), is_token_char)) return std::unexpected("malformed header name");
    std::string_view value = trim(line->substr(colon + 1));
    // Lines split only at CRLF, so a lone CR or LF can still sit inside a value; such values and
    // NUL bytes are refused.
    if (std::any_of(value.begin(), value.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; })) {
      return std::unexpected("malformed header value");
    }
    req.headers.emplace_back(std::string(name), std::string(value));
  }

  // Any Transfer-Encoding is refused, so the body length comes only from Content-Length; without
  // one, content_length stays 0.
  if (req.header_count("Transfer-Encoding") > 0) return std::unexpected("request bodies must have a Content-Length");
  const std::size_t lengths = req.header_count("Content-Length");
  if (lengths > 1) return std::unexpected("more than one Content-Length");
  if (lengths == 1) {
    std::string_view v = *req.header("Content-Length");
    if (!all_digits(v)) return std::unexpected("malformed Content-Length");
    auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), req.content_length);
    // An overflow in from_chars and a value above kMaxBodyBytes (1 MiB) give the same error;
    // "2000000" is refused.
    if (ec != std::errc() || req.content_length > kMaxBodyBytes) return std::unexpected("request body too large");
  }
  return req;
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 413: return "Content Too Large";
    case 421: return "Misdirected Request";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Unknown";
  }
}

std::string serialize_response(const HttpResponse& r) {
  // Status codes missing from reason_phrase get the text "Unknown".
  std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + std::string(reason_phrase(r.status)) + "\r\n";
  out += "Content-Type: " + r.content_type + "\r\n";
  out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  out += "Cache-Control: no-store\r\n";
  out += "Connection: close\r\n";
  // The fixed headers come first; the response's own headers follow as given, without checks.
  for (const auto& [k, v] : r.headers) out += k + ": " + v + "\r\n";
  out += "\r\n";
  out += r.body;
  return out;
}

bool is_loopback_host(std::string_view host_header) { return is_loopback_authority(host_header); }

bool is_loopback_origin(std::string_view origin) {
  std::string_view rest;
  if (origin.starts_with("http://")) {
    rest = origin.substr(7);
  } else if (origin.starts_with("https://")) {
    rest = origin.substr(8);
  } else {
    return false;  // "null", other schemes
  }
  if (rest.find('/') != std::string_view::npos) return false;
  return is_loopback_authority(rest);
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // An escape needs two more characters, so a trailing "%" or "%4" is malformed.
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // Any byte value can result, including NUL.
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// Splits pairs at '&' and turns '+' into a space before decoding, so "%2B" still yields '+'. The
// first pair whose decoded key matches wins, and a key with a bad escape is skipped. A bad escape
// in the matching value returns nullopt, like an absent name. Example: "a=1&b=x%20y" with name "b"
// gives "x y"; a bare "b" gives an empty string.
std::optional<std::string> query_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    auto eq = pair.find('=');
    std::string k(pair.substr(0, eq));
    std::string v(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    std::replace(k.begin(), k.end(), '+', ' ');
    std::replace(v.begin(), v.end(), '+', ' ');
    auto dk = percent_decode(k);
    if (dk && *dk == name) return percent_decode(v);
  }
  return std::nullopt;
}

}  // namespace corvane::bridge
