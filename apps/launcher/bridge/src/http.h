// The HTTP/1.1 pieces the Bridge needs: reading a request head, writing a
// response, and the loopback checks on Host and Origin.
#pragma once
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::bridge {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Limits of what one request may be: larger requests are refused.
inline constexpr std::size_t kMaxHeadBytes = 16 * 1024;
inline constexpr std::size_t kMaxBodyBytes = 1024 * 1024;

struct HttpRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // before '?', not decoded
  std::string query;   // after '?', without it
  HeaderList headers;
  std::size_t content_length = 0;
  std::string body;

  // First header with this name (compared without case).
  std::optional<std::string_view> header(std::string_view name) const;
  // How many headers carry this name.
  std::size_t header_count(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  HeaderList headers;  // beyond Content-Type, Content-Length and Connection
  std::string content_type = "application/json";
  std::string body;
};

// Parses a request head: the request line and the header lines, ending with
// the empty line (which `head` may include). Refuses what the server does not
// serve: other HTTP versions, request bodies that are not of a fixed length.
std::expected<HttpRequest, std::string> parse_request_head(std::string_view head);

// The whole response; the connection is closed after it.
std::string serialize_response(const HttpResponse& response);

std::string_view reason_phrase(int status);

// A Host header value that names the loopback host: localhost, 127.0.0.1 or
// [::1], each with an optional port.
bool is_loopback_host(std::string_view host_header);
// An Origin of an http or https page on the loopback host.
bool is_loopback_origin(std::string_view origin);

// %XX decoding of one path segment or query value; nullopt for a malformed escape.
std::optional<std::string> percent_decode(std::string_view text);
// The value of `name` in an application/x-www-form-urlencoded query.
std::optional<std::string> query_value(std::string_view query, std::string_view name);

}  // namespace corvane::bridge
