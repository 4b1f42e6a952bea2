// The URL parser's state machine and the serialiser.
#include "lib/url.h"

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "lib/url_detail.h"

namespace corvane::url {
namespace {

using namespace detail;

constexpr int kEof = -1;

bool is_special_scheme(std::string_view s) {
  return s == "ftp" || s == "file" || s == "http" || s == "https" || s == "ws" || s == "wss";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "ftp") return 21;
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return std::nullopt;
}

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }

bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
std::string preprocess(std::string_view input) {
  std::size_t begin = 0;
  std::size_t end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  std::string out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    const char c = input[i];
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return utf8_sanitize(out);
}

}  // namespace

class Parser {
 public:
  static std::expected<Url, std::string> run(std::string_view raw, const Url* base);

 private:
  enum class State {
    scheme_start, scheme, no_scheme, special_relative_or_authority, path_or_authority, relative,
    relative_slash, special_authority_slashes, special_authority_ignore_slashes, authority, host,
    port, file, file_slash, file_host, path_start, path, opaque_path, query, fragment,
  };

  static void shorten_path(Url& url) {
    if (url.scheme_ == "file" && url.path_.size() == 1 && is_normalized_windows_drive_letter(url.path_[0])) {
      return;
    }
    if (!url.path_.empty()) url.path_.pop_back();
  }
};

std::expected<Url, std::string> Parser::run(std::string_view raw, const Url* base) {
  if (raw.size() > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(kTooLong);
  const std::string input = preprocess(raw);
  const auto size = static_cast<std::ptrdiff_t>(input.size());

  Url url;
  State state = State::scheme_start;
  std::string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  bool special = false;

  const auto at = [&](std::ptrdiff_t i) -> int {
    return i >= 0 && i < size ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)]) : kEof;
  };
  const auto rest = [&](std::ptrdiff_t i) -> std::string_view {
    return i < size ? std::string_view(input).substr(static_cast<std::size_t>(i)) : std::string_view();
  };

  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::scheme_start:
        if (is_alpha(c)) {
          buffer.push_back(static_cast<char>(c | 0x20));
          state = State::scheme;
        } else {
          state = State::no_scheme;
          --p;
        }
        break;

      case State::scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(static_cast<char>(is_alpha(c) ? (c | 0x20) : c));
        } else if (c == ':') {
          url.scheme_ = std::move(buffer);
          buffer.clear();
          special = is_special_scheme(url.scheme_);
          if (url.scheme_ == "file") {
            state = State::file;
          } else if (special && base != nullptr && base->scheme_ == url.scheme_) {
            state = State::special_relative_or_authority;
          } else if (special) {
            state = State::special_authority_slashes;
          } else if (at(p + 1) == '/') {
            state = State::path_or_authority;
            ++p;
          } else {
            url.opaque_path_ = std::string();
            state = State::opaque_path;
          }
        } else {
          buffer.clear();
          state = State::no_scheme;
          p = -1;
        }
        break;

      case State::no_scheme:
        if (base == nullptr) return std::unexpected(kNoBase);
        if (base->opaque_path_ && c != '#') return std::unexpected(kOpaqueBase);
        if (base->opaque_path_) {
          url.scheme_ = base->scheme_;
          special = is_special_scheme(url.scheme_);
          url.opaque_path_ = base->opaque_path_;
          url.query_ = base->query_;
          url.fragment_ = std::string();
          state = State::fragment;
        } else if (base->scheme_ != "file") {
          state = State::relative;
          --p;
        } else {
          state = State::file;
          --p;
        }
        break;

      case State::special_relative_or_authority:
        if (c == '/' && at(p + 1) == '/') {
          state = State::special_authority_ignore_slashes;
          ++p;
        } else {
          state = State::relative;
          --p;
        }
        break;

      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::relative:
        url.scheme_ = base->scheme_;
        special = is_special_scheme(url.scheme_);
        if (c == '/' || (special && c == '\\')) {
          state = State::relative_slash;
        } else {
          url.username_ = base->username_;
          url.password_ = base->password_;
          url.host_ = base->host_;
          url.port_ = base->port_;
          url.path_ = base->path_;
          url.query_ = base->query_;
          if (c == '?') {
            url.query_ = std::string();
            state = State::query;
          } else if (c == '#') {
            url.fragment_ = std::string();
            state = State::fragment;
          } else if (c != kEof) {
            url.query_.reset();
            shorten_path(url);
            state = State::path;
            --p;
          }
        }
        break;

      case State::relative_slash:
        if (special && (c == '/' || c == '\\')) {
          state = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state = State::authority;
        } else {
          url.username_ = base->username_;
          url.password_ = base->password_;
          url.host_ = base->host_;
          url.port_ = base->port_;
          state = State::path;
          --p;
        }
        break;

      case State::special_authority_slashes:
        state = State::special_authority_ignore_slashes;
        if (c == '/' && at(p + 1) == '/') {
          ++p;
        } else {
          --p;
        }
        break;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --p;
        }
        break;

      case State::authority:
        if (c == '@') {
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (const char ch : buffer) {
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            percent_encode_append(password_token_seen ? url.password_ : url.username_,
                                  std::string_view(&ch, 1), EncodeSet::userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return std::unexpected(kEmptyHost);
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::host;
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::host:
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::unexpected(kEmptyHost);
          auto host = parse_host(buffer, !special);
          if (!host) return std::unexpected(host.error());
          url.host_ = std::move(*host);
          buffer.clear();
          state = State::port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --p;
          if (special && buffer.empty()) return std::unexpected(kEmptyHost);
          auto host = parse_host(buffer, !special);
          if (!host) return std::unexpected(host.error());
          url.host_ = std::move(*host);
          buffer.clear();
          state = State::path_start;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::port:
        if (is_digit(c)) {
          buffer.push_back(static_cast<char>(c));
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t value = 0;
            for (const char d : buffer) {
              value = value * 10 + static_cast<std::uint32_t>(d - '0');
              if (value > 65535) return std::unexpected(kInvalidPort);
            }
            const auto port = static_cast<std::uint16_t>(value);
            if (default_port(url.scheme_) == port) {
              url.port_.reset();
            } else {
              url.port_ = port;
            }
            buffer.clear();
          }
          state = State::path_start;
          --p;
        } else {
          return std::unexpected(kInvalidPort);
        }
        break;

      case State::file:
        url.scheme_ = "file";
        special = true;
        url.host_ = std::string();
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else if (base != nullptr && base->scheme_ == "file") {
          url.host_ = base->host_;
          url.path_ = base->path_;
          url.query_ = base->query_;
          if (c == '?') {
            url.query_ = std::string();
            state = State::query;
          } else if (c == '#') {
            url.fragment_ = std::string();
            state = State::fragment;
          } else if (c != kEof) {
            url.query_.reset();
            if (!starts_with_windows_drive_letter(rest(p))) {
              shorten_path(url);
            } else {
              url.path_.clear();
            }
            state = State::path;
            --p;
          }
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
        } else {
          if (base != nullptr && base->scheme_ == "file") {
            url.host_ = base->host_;
            if (!starts_with_windows_drive_letter(rest(p)) && !base->path_.empty() &&
                is_normalized_windows_drive_letter(base->path_[0])) {
              url.path_.push_back(base->path_[0]);
            }
          }
          state = State::path;
          --p;
        }
        break;

      case State::file_host:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            // The buffer is kept: it becomes the first path segment.
            state = State::path;
          } else if (buffer.empty()) {
            url.host_ = std::string();
            state = State::path_start;
          } else {
            auto host = parse_host(buffer, false);
            if (!host) return std::unexpected(host.error());
            if (*host == "localhost") host->clear();
            url.host_ = std::move(*host);
            buffer.clear();
            state = State::path_start;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::path_start:
        if (special) {
          state = State::path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query_ = std::string();
          state = State::query;
        } else if (c == '#') {
          url.fragment_ = std::string();
          state = State::fragment;
        } else if (c != kEof) {
          state = State::path;
          if (c != '/') --p;
        }
        break;

      case State::path: {
        const bool slash = c == '/' || (special && c == '\\');
        if (c == kEof || slash || c == '?' || c == '#') {
          if (is_double_dot(buffer)) {
            shorten_path(url);
            if (!slash) url.path_.emplace_back();
          } else if (is_single_dot(buffer)) {
            if (!slash) url.path_.emplace_back();
          } else {
            if (url.scheme_ == "file" && url.path_.empty() && is_windows_drive_letter(buffer)) {
              buffer[1] = ':';
            }
            url.path_.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url.query_ = std::string();
            state = State::query;
          } else if (c == '#') {
            url.fragment_ = std::string();
            state = State::fragment;
          }
        } else {
          const char ch = static_cast<char>(c);
          percent_encode_append(buffer, std::string_view(&ch, 1), EncodeSet::path);
        }
        break;
      }

      case State::opaque_path:
        if (c == '?') {
          url.query_ = std::string();
          state = State::query;
        } else if (c == '#') {
          url.fragment_ = std::string();
          state = State::fragment;
        } else if (c == ' ') {
          // A space before the query or fragment is encoded so that it survives
          // a serialise-and-parse round trip.
          const int next = at(p + 1);
          *url.opaque_path_ += (next == '?' || next == '#') ? "%20" : " ";
        } else if (c != kEof) {
          const char ch = static_cast<char>(c);
          percent_encode_append(*url.opaque_path_, std::string_view(&ch, 1), EncodeSet::c0_control);
        }
        break;

      case State::query:
        if (c == '#' || c == kEof) {
          percent_encode_append(*url.query_, buffer, special ? EncodeSet::special_query : EncodeSet::query);
          buffer.clear();
          if (c == '#') {
            url.fragment_ = std::string();
            state = State::fragment;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::fragment:
        if (c != kEof) {
          const char ch = static_cast<char>(c);
          percent_encode_append(*url.fragment_, std::string_view(&ch, 1), EncodeSet::fragment);
        }
        break;
    }
    if (p >= size) break;
  }
  url.rebuild();
  return url;
}

std::string Url::pathname() const {
  if (opaque_path_) return *opaque_path_;
  std::string out;
  for (const auto& segment : path_) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

std::string Url::search() const {
  if (!query_ || query_->empty()) return {};
  return "?" + *query_;
}

std::string Url::hash() const {
  if (!fragment_ || fragment_->empty()) return {};
  return "#" + *fragment_;
}

bool Url::is_special() const { return is_special_scheme(scheme_); }

std::string Url::origin() const {
  if (scheme_ == "blob") {
    const auto inner = parse(pathname());
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return "null";
  }
  if (scheme_ == "ftp" || scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss") {
    std::string out = scheme_ + "://" + host_.value_or(std::string());
    if (port_) out += ":" + std::to_string(*port_);
    return out;
  }
  return "null";
}

std::string Url::serialize_without_fragment() const {
  std::string out = scheme_ + ":";
  if (host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) out += ":" + password_;
      out.push_back('@');
    }
    out += *host_;
    if (port_) out += ":" + std::to_string(*port_);
  } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
    // Keeps "//" at the start of the path from reading as an authority.
    out += "/.";
  }
  out += pathname();
  if (query_) out += "?" + *query_;
  return out;
}

void Url::rebuild() {
  href_ = serialize_without_fragment();
  if (fragment_) href_ += "#" + *fragment_;
}

namespace {

bool is_c0_or_space(unsigned char c) { return c <= 0x20; }

bool is_scheme_char(unsigned char c) { return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.'; }

// Where the last "@" before the next white space (or the end) lies in
// [from, ...), or npos.
std::size_t last_at_before_space(std::string_view text, std::size_t from) {
  std::size_t stop = from;
  while (stop < text.size() && !is_c0_or_space(static_cast<unsigned char>(text[stop]))) ++stop;
  const std::size_t at = text.substr(from, stop - from).rfind('@');
  return at == std::string_view::npos ? at : from + at;
}

// Whether `read` (an authority without "@") is a host with a port the parser
// takes: digits only after the last ":" that follows any "]". Then a later
// "@" belongs to the path, not to a password.
bool host_and_port(std::string_view read) {
  const std::size_t close = read.rfind(']');
  const std::size_t colon = read.rfind(':');
  if (colon == std::string_view::npos || (close != std::string_view::npos && colon < close)) return true;
  for (char c : read.substr(colon + 1))
    if (c < '0' || c > '9') return false;
  return true;
}

// Schemes whose "name@host" names a person or an account, never a password.
bool person_address_scheme(std::string_view scheme) {
  return scheme == "mailto" || scheme == "sip" || scheme == "sips" || scheme == "xmpp";
}

// Copies `text` into `out` with the user information of every authority in it
// left out: after a scheme as the parser reads one (a special scheme takes any
// run of slashes and backslashes, even none; another scheme "//"), and after
// any run of two or more slashes or backslashes elsewhere (an address without
// a scheme, or one inside a longer text). In "name:password@host" without
// "//" the password goes ("name:host"). In a text that is no URL (`loose`), a
// password may hold "/", "?" or "#" as typed, so where an authority's start
// reads as "name:" followed by no port, it may end at any later "@" before
// white space; a text that parses keeps its scheme, host and port. Answers
// whether anything was left out.
bool drop_userinfo(std::string_view text, std::string& out, bool loose) {
  bool dropped = false;
  // Copies the authority at [from, ...) up to one of `ends`, without what lies
  // up to its last "@"; answers where the copy ended.
  auto authority = [&](std::size_t from, std::string_view ends) {
    std::size_t end = text.find_first_of(ends, from);
    if (end == std::string_view::npos) end = text.size();
    std::size_t keep = from;
    const std::string_view read = text.substr(from, end - from);
    if (const auto at = read.rfind('@'); at != std::string_view::npos) {
      keep = from + at + 1;
      dropped = true;
    } else if (loose && !host_and_port(read)) {
      if (const auto at = last_at_before_space(text, end); at != std::string_view::npos) {
        dropped = true;
        return at + 1;  // the host after it is copied as ordinary text
      }
    }
    out.append(text.substr(keep, end - keep));
    return end;
  };
  auto slashes = [&](std::size_t from) {
    std::size_t k = from;
    while (k < text.size() && (text[k] == '/' || text[k] == '\\')) ++k;
    return k;
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (is_alpha(c) && (i == 0 || !is_scheme_char(static_cast<unsigned char>(text[i - 1])))) {
      std::size_t colon = i;
      while (colon < text.size() && is_scheme_char(static_cast<unsigned char>(text[colon]))) ++colon;
      if (colon < text.size() && text[colon] == ':') {
        std::string scheme(text.substr(i, colon - i));
        for (auto& ch : scheme) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
        std::size_t start = colon + 1;
        if (scheme == "file") {
          // A file URL has a host but never credentials.
          start = slashes(start);
          const std::size_t end = std::min(text.find_first_of("/\\?#", start), text.size());
          out.append(text.substr(i, end - i));
          i = end;
          continue;
        }
        if (is_special_scheme(scheme)) {
          start = slashes(start);
          out.append(text.substr(i, start - i));
          i = authority(start, "/\\?#");
          continue;
        }
        if (text.substr(start, 2) == "//") {
          out.append(text.substr(i, start + 2 - i));
          i = authority(start + 2, "/?#");
          continue;
        }
        if (!person_address_scheme(scheme) && (i == 0 || is_c0_or_space(static_cast<unsigned char>(text[i - 1])))) {
          // "name:password@host": a user name and password without a scheme,
          // where a text or a word begins.
          // The "@" must lie in what the parser reads as the path (before a
          // query or fragment); an address after "//" is left to that rule.
          const std::size_t at = last_at_before_space(text, start);
          // What follows may not begin with "//" either: it would read as a host.
          if (at != std::string_view::npos && text.find_first_of("?#", start) > at &&
              text.substr(start, at - start).find("//") == std::string_view::npos && text.substr(at + 1, 2) != "//") {
            dropped = true;
            out.append(text.substr(i, start - i));
            i = at + 1;
            continue;
          }
        }
        out.append(text.substr(i, start - i));  // "mailto:someone@…" has no authority
        i = start;
        continue;
      }
      out.append(text.substr(i, colon - i));
      i = colon;
      continue;
    }
    if ((c == '/' || c == '\\') && slashes(i) >= i + 2) {
      const std::size_t start = slashes(i);
      out.append(text.substr(i, start - i));
      // Without a scheme, read the way that hides the most: a backslash does not end it.
      i = authority(start, "/?#");
      continue;
    }
    out.push_back(static_cast<char>(c));
    ++i;
  }
  return dropped;
}

}  // namespace

std::string without_userinfo(std::string_view text) {
  // The parser first trims C0 controls and spaces from both ends and drops
  // every tab and newline, so " https://u:pw@h" carries credentials too: a
  // text that does is quoted as the parser reads it, without them.
  std::size_t first = 0, last = text.size();
  while (first < last && is_c0_or_space(static_cast<unsigned char>(text[first]))) ++first;
  while (last > first && is_c0_or_space(static_cast<unsigned char>(text[last - 1]))) --last;
  std::string cleaned;
  for (char c : text.substr(first, last - first))
    if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
  const bool loose = !parse(cleaned).has_value();
  std::string shown;
  if (!drop_userinfo(cleaned, shown, loose)) return std::string(text);
  // What is left out can bring a slash next to a scheme ("https:a@/b@h"):
  // again until nothing more goes.
  for (std::string next; drop_userinfo(shown, next, loose); next.clear()) shown.swap(next);
  return shown;
}

std::expected<Url, std::string> parse(std::string_view input, const Url* base) {
  return Parser::run(input, base);
}

}  // namespace corvane::url
