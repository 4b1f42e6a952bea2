/*
 * Validates a diagnostics payload as JSON and writes it to a file, wrapped with the app version.
 * Parsing goes through a SAX handler that builds the value itself, so it can stop at
 * kMaxPayloadDepth levels of nesting. Errors return the library's message with a line and column
 * recomputed from the text. export_diagnostics checks the rate limit, parses and formats with
 * two-space indentation. It then writes with POSIX calls, retrying interrupted writes, and returns
 * the path on success.
 */
#include "src/diagnostics.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "src/commands.h"
#include "src/rate_limit.h"

namespace corvane {
namespace diagnostics {
namespace {

using json = nlohmann::json;

// Builds the value while the reader walks the text; refuses deep nesting.
class Builder : public nlohmann::json_sax<json> {
 public:
  // Holds a top-level scalar directly, or else the outermost container while it is filled through
  // the pointer stack.
  json root;
  std::string error;  // set by parse_error
  std::size_t error_pos = 0;
  bool too_deep = false;

  bool null() override { return put(json(nullptr)); }
  bool boolean(bool v) override { return put(json(v)); }
  bool number_integer(number_integer_t v) override { return put(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(json(v)); }
  bool string(string_t& v) override { return put(json(std::move(v))); }
  bool binary(binary_t&) override { return false; }  // not produced by the text reader
  // The key is kept until the next put or open files a value under it, so a repeated key
  // overwrites the earlier value.
  bool key(string_t& k) override {
    key_ = std::move(k);
    return true;
  }
  bool start_object(std::size_t) override { return open(json::object()); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  // Returning false stops the parse. pos is where reading stopped, and it is later turned into a
  // line and column.
  bool parse_error(std::size_t pos, const std::string& last_token, const nlohmann::detail::exception& ex) override {
    error = describe(ex.what(), last_token);
    error_pos = pos;
    return false;
  }

 private:
  // nlohmann's text is "[json.exception…] parse error at line L, column C: <what>; last read: '<token>'…";
  // we keep <what> and the expectation, and put the position at the end ourselves.
  static std::string describe(std::string what, const std::string& token) {
    auto at = what.find("parse error");
    if (at != std::string::npos) {
      auto colon = what.find(": ", at);
      if (colon != std::string::npos) what.erase(0, colon + 2);
    }
    const std::string read = "; last read: '" + token + "'";
    if (auto p = what.find(read); p != std::string::npos) what.erase(p, read.size());
    return what;
  }
  // A value goes into the container on top of the stack: under key_ in an object, or appended in
  // an array.
  bool put(json v) {
    if (stack_.empty()) {
      root = std::move(v);
      return true;
    }
    json& top = *stack_.back();
    if (top.is_object())
      top[key_] = std::move(v);
    else
      top.push_back(std::move(v));
    return true;
  }
  bool open(json v) {
    // The check runs before adding, so at most kMaxPayloadDepth containers are open. Refusing the
    // next one makes sax_parse return false without calling parse_error, which is why
    // parse_payload tests too_deep before error.
    if (stack_.size() >= kMaxPayloadDepth) {
      too_deep = true;
      return false;
    }
    // The stack holds pointers into the tree. An array gets no more elements until its open last
    // child closes, and map nodes do not move, so each pointer stays valid while it is on the
    // stack.
    json* slot;
    if (stack_.empty()) {
      root = std::move(v);
      slot = &root;
    } else if (stack_.back()->is_object()) {
      slot = &((*stack_.back())[key_] = std::move(v));
    } else {
      stack_.back()->push_back(std::move(v));
      slot = &stack_.back()->back();
    }
    stack_.push_back(slot);
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }
  std::vector<json*> stack_;
  std::string key_;
};

std::string position_text(std::string_view text, std::size_t consumed) {
  consumed = std::min(consumed, text.size());
  std::size_t line = 1, line_start = 0;
  for (std::size_t i = 0; i < consumed; ++i)
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  return " at line " + std::to_string(line) + " column " + std::to_string(consumed - line_start);
}

// Offset just past the bracket that opens level kMaxPayloadDepth + 1. The text
// up to there is well formed, so a plain scan that skips strings finds it.
std::size_t too_deep_offset(std::string_view text) {
  // Brackets inside strings are ignored, and a backslash skips the next character, so \" does not
  // end a string. Were the limit 2, "[[[1]]]" would give 3.
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') {
      if (++depth > kMaxPayloadDepth) return i + 1;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return text.size();
}

}  // namespace

std::expected<json, std::string> parse_payload(std::string_view text) {
  Builder b;
  if (json::sax_parse(text, &b, json::input_format_t::json, /*strict=*/true)) return std::move(b.root);
  // The handler stopped without a position, so the offset is recomputed from the text.
  if (b.too_deep) return std::unexpected("recursion limit exceeded" + position_text(text, too_deep_offset(text)));
  return std::unexpected(b.error + position_text(text, b.error_pos));
}

std::string bundle_text(const json& payload) {
  // nlohmann's objects are std::map<std::string, …>: members come out in byte order.
  json bundle = json::object();
  bundle["appVersion"] = std::string(kCorePackageVersion);
  bundle["diagnostics"] = payload;
  return bundle.dump(2);
}

}  // namespace diagnostics

Result<std::string> export_diagnostics(RateLimitState& rate, const std::string& payload_json, const std::string& path) {
  // The steps run in order: rate check, parse, format, then the file. A refusal or a parse error
  // returns before the file is opened or truncated.
  if (auto refused = check_rate_limit(rate, "export_diagnostics")) return std::unexpected(*refused);
  auto payload = diagnostics::parse_payload(payload_json);
  if (!payload) return std::unexpected("invalid diagnostics payload: " + payload.error());
  const std::string text = diagnostics::bundle_text(*payload);

  // c_str() would cut the path at the first NUL and open a different file from the one named, so
  // such paths are refused.
  if (path.find('\0') != std::string::npos) return std::unexpected("failed to write diagnostics: path contains a NUL byte");
  // O_TRUNC replaces any existing content. The 0666 mode is reduced by the process umask, and
  // O_CLOEXEC keeps the descriptor out of child processes.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected("failed to write diagnostics: " + std::string(std::strerror(errno)));
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write would otherwise loop without progress, so it is reported as EIO.
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      return std::unexpected("failed to write diagnostics: " + std::string(std::strerror(err)));
    }
    done += static_cast<std::size_t>(n);
  }
  // An interrupted close is not retried and counts as success.
  if (::close(fd) != 0 && errno != EINTR)
    return std::unexpected("failed to write diagnostics: " + std::string(std::strerror(errno)));
  return path;
}

}  // namespace corvane
