#include "src/app/diagnostics.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "lib/disk_full.h"
#include "src/app/commands.h"
#include "src/app/rate_limit.h"
#include "src/config/config.h"

namespace corvane {
namespace diagnostics {
namespace {

using json = nlohmann::json;

// Builds the value while the reader walks the text; refuses deep nesting.
class Builder : public nlohmann::json_sax<json> {
 public:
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
  bool key(string_t& k) override {
    key_ = std::move(k);
    return true;
  }
  bool start_object(std::size_t) override { return open(json::object()); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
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
    if (stack_.size() >= kMaxPayloadDepth) {
      too_deep = true;
      return false;
    }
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
  if (b.too_deep) return std::unexpected("recursion limit exceeded" + position_text(text, too_deep_offset(text)));
  return std::unexpected(b.error + position_text(text, b.error_pos));
}

std::string bundle_text(const json& payload) {
  // nlohmann's objects are std::map<std::string, …>: members come out in byte order.
  json bundle = json::object();
  bundle["appVersion"] = std::string(config::kAppVersion);
  bundle["diagnostics"] = payload;
  return bundle.dump(2);
}

namespace {

// The process's file-creation mask, read without changing it (umask() would,
// for a moment, for every thread).
mode_t current_umask() {
  std::FILE* f = std::fopen("/proc/self/status", "re");
  mode_t mask = 022;
  if (f == nullptr) return mask;
  char line[256];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    unsigned int m = 0;
    if (std::sscanf(line, "Umask: %o", &m) == 1) {
      mask = static_cast<mode_t>(m);
      break;
    }
  }
  std::fclose(f);
  return mask;
}

// A quota used up is a full disk to the user, and reads as one.
std::string errno_text(int err) { return std::strerror(is_disk_full(err) ? ENOSPC : err); }

}  // namespace

std::optional<std::string> write_file_whole(const std::string& path, std::string_view text) {
  // The name itself is what is replaced: a link there is never followed. In a
  // shared folder it may be another user's, pointing at a file of ours, and
  // resolving it here would step around the kernel's protection of such links.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    // A FIFO, device or folder at the name would block the write or lose it.
    if (S_ISDIR(st.st_mode)) return errno_text(EISDIR);
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return std::string("not a regular file");
  } else if (errno != ENOENT) {
    return errno_text(errno);
  }
  const std::string& target = path;
  // Written under a fresh name in the same folder and renamed over the name
  // once complete, so a failure (a full disk) leaves the old file as it was.
  // The fresh name is short: any name the folder allows must still fit.
  std::filesystem::path where(target);
  std::string folder = where.parent_path().string();
  if (folder.empty()) folder = ".";
  std::string temp = folder + "/.dgXXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return errno_text(errno);
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return errno_text(err);
  };
  // A mode of its own: a file that stood at the name (a link there, or one
  // that anyone may write) lends it nothing.
  const mode_t mode = 0644 & ~current_umask();
  if (::fchmod(fd, mode) != 0) return fail(errno);
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(n < 0 ? errno : EIO);
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0 && errno != EINTR) {
    const int err = errno;
    ::unlink(temp.c_str());
    return errno_text(err);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return errno_text(err);
  }
  return std::nullopt;
}

}  // namespace diagnostics

Result<std::string> export_diagnostics(RateLimitState& rate, const std::string& payload_json, const std::string& path) {
  if (auto refused = check_rate_limit(rate, "export_diagnostics")) return std::unexpected(*refused);
  auto payload = diagnostics::parse_payload(payload_json);
  if (!payload) return std::unexpected("invalid diagnostics payload: " + payload.error());
  const std::string text = diagnostics::bundle_text(*payload);

  if (path.find('\0') != std::string::npos) return std::unexpected("failed to write diagnostics: path contains a NUL byte");
  if (auto failure = diagnostics::write_file_whole(path, text))
    return std::unexpected("failed to write diagnostics: " + *failure);
  return path;
}

}  // namespace corvane
