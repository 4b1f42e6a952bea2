// The URL parser's state machine and the serialiser.
#include "lib/url.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "lib/text.h"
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

// The redaction's count of the bytes it reads (see url_detail.h).
thread_local std::size_t redaction_steps = 0;

// Where the last "@" before the next white space (or the end) lies at or
// after a position, or npos. The redaction asks at positions that only move
// forward, and within one word the answer is that of the word's first
// question (when it lies at or after the position), so each word is read once.
class LastAtBeforeSpace {
 public:
  explicit LastAtBeforeSpace(std::string_view text) : text_(text) {}
  std::size_t operator()(std::size_t from) {
    constexpr auto npos = std::string_view::npos;
    if (from < lo_ || from >= hi_) {
      lo_ = hi_ = from;
      at_ = npos;
      for (; hi_ < text_.size() && !is_c0_or_space(static_cast<unsigned char>(text_[hi_])); ++hi_)
        if (text_[hi_] == '@') at_ = hi_;
      redaction_steps += hi_ - lo_ + 1;
    }
    return at_ != npos && at_ >= from ? at_ : npos;
  }
  // Where the word of the last question ends (its white space, or the text's end).
  std::size_t word_end() const { return hi_; }

 private:
  std::string_view text_;
  std::size_t lo_ = 0, hi_ = 0;  // the word read last, and its last "@"
  std::size_t at_ = std::string_view::npos;
};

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

bool is_slash(char c) { return c == '/' || c == '\\'; }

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
//
// What is left out joins what came before it to what follows, and the joined
// text is read as a reading of the result would read it: an authority whose
// user information went is read again from what remains (a host that is no
// host with a port may still end at a later "@"), and one that left nothing
// takes the slashes after it into its own run and reads the authority after
// them ("https:a@/b@h" is "https:/h"). Every byte is read a bounded number of
// times.
//
// `known`: how much of `text` is known to be as it is in the whole of what is
// quoted (npos: all of it). A piece whose reading depends on what lies beyond
// ends the pass before it, and `*cut` is set; what is in `out` then is what
// every reading of the whole would give there.
bool drop_userinfo(std::string_view text, std::string& out, bool loose, std::size_t known = std::string_view::npos,
                   bool* cut = nullptr) {
  constexpr auto npos = std::string_view::npos;
  bool dropped = false;
  out.reserve(out.size() + std::min(text.size(), known));
  LastAtBeforeSpace last_at_before_space(text);
  // Whether a read of [.., to) reaches what is not known: the text's end
  // counts as read when the text is cut there.
  auto beyond = [&](std::size_t to) { return known != npos && to >= known; };
  auto slashes = [&](std::size_t from) {
    std::size_t k = from;
    while (k < text.size() && is_slash(text[k])) ++k;
    redaction_steps += k - from;
    return k;
  };
  // Copies the authority at [from, ...) up to one of `ends`, without its user
  // information; answers where the copy ended, or npos where that depends on
  // what is not known. `run` when the authority follows a run of slashes that
  // takes any more slashes (after a special scheme, or a run without a scheme).
  auto authority = [&](std::size_t from, std::string_view ends, bool run) {
    for (;;) {
      std::size_t end = text.find_first_of(ends, from);
      if (end == npos) end = text.size();
      redaction_steps += end - from + 1;
      if (beyond(end)) return npos;
      std::size_t keep = from;
      if (const auto at = text.substr(from, end - from).rfind('@'); at != npos) {
        keep = from + at + 1;
        dropped = true;
      }
      const std::string_view host = text.substr(keep, end - keep);
      if (loose && !host_and_port(host)) {
        const auto at = last_at_before_space(end);
        if (beyond(last_at_before_space.word_end())) return npos;
        if (at != npos) {
          dropped = true;
          from = at + 1;  // the authority reads on after that "@"
          continue;
        }
      }
      out.append(host);
      if (run && host.empty() && end < text.size() && is_slash(text[end])) {
        // Nothing is left of it: the slashes after it join the run. Two or
        // more would start an authority of their own: it is read as one, the
        // way that hides the most.
        const std::size_t k = slashes(end);
        if (beyond(k)) return npos;
        if (k - end >= 2) ends = "/?#";
        out.append(text.substr(end, k - end));
        from = k;
        continue;
      }
      return end;
    }
  };
  std::size_t i = 0;
  while (i < text.size()) {
    ++redaction_steps;
    const std::size_t mark = out.size();
    auto stop = [&] {
      out.resize(mark);
      if (cut != nullptr) *cut = true;
      return dropped;
    };
    if (beyond(i)) return stop();
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (is_alpha(c) && (i == 0 || !is_scheme_char(static_cast<unsigned char>(text[i - 1])))) {
      std::size_t colon = i;
      while (colon < text.size() && is_scheme_char(static_cast<unsigned char>(text[colon]))) ++colon;
      redaction_steps += colon - i;
      if (beyond(colon)) {
        // Whatever follows, every reading copies the run as it is.
        out.append(text.substr(i, std::min(colon, known) - i));
        if (cut != nullptr) *cut = true;
        return dropped;
      }
      if (colon < text.size() && text[colon] == ':') {
        std::string scheme(text.substr(i, colon - i));
        for (auto& ch : scheme) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
        std::size_t start = colon + 1;
        if (scheme == "file") {
          // A file URL has a host but never credentials.
          start = slashes(start);
          const std::size_t end = std::min(text.find_first_of("/\\?#", start), text.size());
          redaction_steps += end - start;
          if (beyond(end)) return stop();
          out.append(text.substr(i, end - i));
          i = end;
          continue;
        }
        if (is_special_scheme(scheme)) {
          start = slashes(start);
          if (beyond(start)) return stop();
          out.append(text.substr(i, start - i));
          i = authority(start, "/\\?#", true);
          if (i == npos) return stop();
          continue;
        }
        if (beyond(start + 1)) return stop();
        if (text.substr(start, 2) == "//") {
          out.append(text.substr(i, start + 2 - i));
          i = authority(start + 2, "/?#", false);
          if (i == npos) return stop();
          continue;
        }
        // In a URL, a path after the scheme that begins with "/" is no password:
        // its "." and ".." segments go, and with them maybe its "@".
        const bool path_from_root = !loose && start < text.size() && text[start] == '/';
        if (!person_address_scheme(scheme) && !path_from_root &&
            (i == 0 || is_c0_or_space(static_cast<unsigned char>(text[i - 1])))) {
          // "name:password@host": a user name and password without a scheme,
          // where a text or a word begins.
          // The "@" must lie in what the parser reads as the path (before a
          // query or fragment); an address after "//" is left to that rule.
          const std::size_t at = last_at_before_space(start);
          if (beyond(last_at_before_space.word_end()) || (at != npos && beyond(at + 2))) return stop();
          // What follows may not begin with "//" either: it would read as a host.
          if (at != npos) {
            const std::string_view password = text.substr(start, at - start);
            redaction_steps += password.size();
            if (password.find_first_of("?#") == npos && password.find("//") == npos &&
                text.substr(at + 1, 2) != "//") {
              dropped = true;
              out.append(text.substr(i, start - i));
              i = at + 1;
              continue;
            }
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
    if (is_slash(static_cast<char>(c))) {
      const std::size_t start = slashes(i);
      if (beyond(start)) return stop();
      if (start >= i + 2) {
        out.append(text.substr(i, start - i));
        // Without a scheme, read the way that hides the most: a backslash does not end it.
        i = authority(start, "/?#", true);
        if (i == npos) return stop();
        continue;
      }
    }
    out.push_back(static_cast<char>(c));
    ++i;
  }
  return dropped;
}

// The parser first trims C0 controls and spaces from both ends and drops
// every tab and newline, so " https://u:pw@h" carries credentials too: a text
// that does is quoted as the parser reads it, without them. `whole`: the text
// is not cut short, so its end is trimmed too.
std::string as_parser_reads(std::string_view text, bool whole) {
  std::size_t first = 0, last = text.size();
  while (first < last && is_c0_or_space(static_cast<unsigned char>(text[first]))) ++first;
  while (whole && last > first && is_c0_or_space(static_cast<unsigned char>(text[last - 1]))) --last;
  std::string cleaned;
  cleaned.reserve(last - first);
  for (char c : text.substr(first, last - first))
    if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
  redaction_steps += text.size();
  return cleaned;
}

// A pass reads what it joins as a reading of its result would, so the result
// stands after one more pass or two. Should one still drop something after a
// few, what is left is cut before its first "@", where no user information
// can be. Answers whether anything went; `shown` is the text without it.
bool redact(std::string_view cleaned, bool loose, std::string& shown, std::size_t known, bool* cut) {
  const bool dropped = drop_userinfo(cleaned, shown, loose, known, cut);
  const bool cut_short = cut != nullptr && *cut;
  if (!dropped && !cut_short) return false;
  constexpr int kPasses = 4;
  for (int pass = 0; pass < kPasses; ++pass) {
    std::string next;
    // What a cut pass left is known; a piece whose reading reaches its end is not.
    bool again_cut = false;
    const bool more = drop_userinfo(shown, next, loose, cut_short ? shown.size() : std::string_view::npos,
                                    cut_short ? &again_cut : nullptr);
    const bool changed = more || next.size() != shown.size();
    shown.swap(next);
    if (!changed) return true;
  }
  shown.resize(std::min(shown.find('@'), shown.size()));
  shown += "\u2026";
  return true;
}

// Longer values are quoted from their start only: it is redacted as a text
// that is no URL, which hides the most.
constexpr std::size_t kQuotedWindow = 64 * 1024;

}  // namespace

std::size_t detail::redaction_steps_taken() { return redaction_steps; }

std::string without_userinfo(std::string_view text) {
  const std::string cleaned = as_parser_reads(text, true);
  const bool loose = !parse(cleaned).has_value();
  std::string shown;
  if (!redact(cleaned, loose, shown, std::string_view::npos, nullptr)) return std::string(text);
  return shown;
}

std::string quoted_without_userinfo(std::string_view text, std::size_t max) {
  if (text.size() <= kQuotedWindow) return text::quoted_prefix(without_userinfo(text), max);
  const std::string cleaned = as_parser_reads(text.substr(0, kQuotedWindow), false);
  std::string shown;
  bool cut = false;
  redact(cleaned, true, shown, cleaned.size(), &cut);
  // Always marked as cut: the value goes on beyond what was read.
  if (shown.size() > max) return text::quoted_prefix(shown, max);
  std::size_t keep = shown.size();
  // Nor does a character cut at the window's end stay half.
  const auto valid = text::valid_utf8_prefix(shown);
  if (valid.cut_short) keep = valid.valid;
  return shown.substr(0, keep) + "\u2026";
}

std::expected<Url, std::string> parse(std::string_view input, const Url* base) {
  return Parser::run(input, base);
}

}  // namespace corvane::url
