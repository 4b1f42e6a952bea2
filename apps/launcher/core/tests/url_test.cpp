// URL parser: the public conformance data, error texts, percent-encoding,
// form-urlencoded, and a seeded serialise-and-parse round trip.
#include "lib/url.h"
#include "lib/url_detail.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace corvane::url {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The data holds lone UTF-16 surrogates in "\uXXXX" escapes, which a JSON reader
// refuses; a URL consumer receives them as U+FFFD, so they are rewritten to that.
std::string replace_lone_surrogates(const std::string& text) {
  const auto hex4 = [&](std::size_t at) -> int {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    return std::stoi(text.substr(at + 2, 4), nullptr, 16);
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\\') {
      out.push_back(text[i++]);
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] != 'u') {
      out.append(text, i, 2);
      i += 2;
      continue;
    }
    const int unit = hex4(i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const int next = hex4(i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out.append(text, i, 12);
        i += 12;
        continue;
      }
      out += "\\uFFFD";
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out += "\\uFFFD";
    } else {
      out.append(text, i, 6);
    }
    i += 6;
  }
  return out;
}

nlohmann::json load_data(const std::string& name) {
  std::ifstream in(std::string(CORVANE_SOURCE_DIR) + "/tests/data/url/" + name);
  if (!in) throw std::runtime_error("missing test data " + name);
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(replace_lone_surrogates(text.str()));
}

// Cases libidn2 cannot reproduce, by input, with the reason. Every name must still
// occur in the data. (Every case of urltestdata.json passes.)
const std::map<std::string, std::string>& skipped_toascii_cases() {
  static const std::map<std::string, std::string> cases = {
      {"a\u2020--", "libidn2 always checks hyphens in the 3rd and 4th position of a Unicode label"},
      {"-\u2020", "libidn2 always refuses a Unicode label that begins or ends with a hyphen"},
      {"x01234567890123456789012345678901234567890123456789012345678901\u2020",
       "libidn2 refuses a label whose A-label is longer than 63 bytes"},
  };
  return cases;
}

std::string port_text(const Url& u) { return u.port() ? std::to_string(*u.port()) : std::string(); }

std::string js_host(const Url& u) {
  std::string host = u.hostname();
  if (u.port()) host += ":" + port_text(u);
  return host;
}

TEST(UrlConformance, UrlTestData) {
  const nlohmann::json data = load_data("urltestdata.json");
  std::vector<std::string> faults;
  int checked = 0;
  for (const auto& entry : data) {
    if (!entry.is_object()) continue;
    const std::string input = entry.at("input").get<std::string>();
    std::optional<Url> base;
    if (entry.contains("base") && entry["base"].is_string()) {
      auto parsed_base = parse(entry["base"].get<std::string>());
      if (!parsed_base) {
        faults.push_back("base does not parse: " + entry["base"].get<std::string>());
        continue;
      }
      base = *parsed_base;
    }
    const auto result = parse(input, base ? &*base : nullptr);
    ++checked;
    if (entry.value("failure", false)) {
      if (result) faults.push_back("expected failure: <" + input + "> gave " + result->href());
      continue;
    }
    if (!result) {
      faults.push_back("unexpected failure: <" + input + ">: " + result.error());
      continue;
    }
    const Url& u = *result;
    const std::vector<std::pair<std::string, std::string>> fields = {
        {"href", u.href()},         {"protocol", u.scheme() + ":"}, {"username", u.username()},
        {"password", u.password()}, {"host", js_host(u)},           {"hostname", u.hostname()},
        {"port", port_text(u)},     {"pathname", u.pathname()},     {"search", u.search()},
        {"hash", u.hash()},         {"origin", u.origin()},
    };
    for (const auto& [name, actual] : fields) {
      if (!entry.contains(name)) continue;
      const std::string expected = entry[name].get<std::string>();
      if (actual != expected) {
        faults.push_back("<" + input + "> " + name + ": expected <" + expected + "> got <" + actual + ">");
      }
    }
  }
  EXPECT_GT(checked, 0);
  std::string report;
  for (const auto& f : faults) report += f + "\n";
  EXPECT_TRUE(faults.empty()) << faults.size() << " faults:\n" << report;
}

TEST(UrlConformance, ToAsciiData) {
  const nlohmann::json data = load_data("toascii.json");
  std::set<std::string> seen_inputs;
  std::vector<std::string> faults;
  for (const auto& entry : data) {
    if (!entry.is_object()) continue;
    const std::string input = entry.at("input").get<std::string>();
    seen_inputs.insert(input);
    if (skipped_toascii_cases().contains(input)) continue;
    // As a host inside a URL: the host parser adds the IPv4 step, so "x.1" fails.
    const auto result = parse("https://" + input + "/x");
    if (entry["output"].is_null()) {
      if (result) faults.push_back("expected failure: <" + input + "> gave " + result->href());
      continue;
    }
    const std::string expected = entry["output"].get<std::string>();
    if (!result) {
      faults.push_back("unexpected failure: <" + input + ">: " + result.error());
      continue;
    }
    if (result->hostname() != expected || result->pathname() != "/x") {
      faults.push_back("<" + input + "> expected host <" + expected + "> got " + result->href());
    }
    const auto direct = domain_to_ascii(input);
    if (!direct || *direct != expected) {
      faults.push_back("<" + input + "> domain_to_ascii: " + (direct ? *direct : direct.error()));
    }
  }
  for (const auto& [name, reason] : skipped_toascii_cases()) {
    if (!seen_inputs.contains(name)) faults.push_back("skipped case not in the data: " + name);
  }
  std::string report;
  for (const auto& f : faults) report += f + "\n";
  EXPECT_TRUE(faults.empty()) << faults.size() << " faults:\n" << report;
}

TEST(UrlParse, FileScheme) {
  struct Case {
    std::string input;
    std::string base;
    std::string href;
  };
  const std::vector<Case> cases = {
      {"file:", "", "file:///"},
      {"file:///C|/foo", "", "file:///C:/foo"},
      {"file://localhost/x", "", "file:///x"},
      {"file://LOCALHOST/x", "", "file:///x"},
      {"file://host/../x", "", "file://host/x"},
      {"file:///C:/../../", "", "file:///C:/"},
      {"file://example.net/C:/", "", "file://example.net/C:/"},
      {"file:c:\\foo\\bar.html", "file:///tmp/mock/path", "file:///c:/foo/bar.html"},
      {"..", "file:///C:/", "file:///C:/"},
      {"/c:/foo", "file:///d:/x", "file:///c:/foo"},
      {"/foo", "file:///d:/x", "file:///d:/foo"},
      {"//d:", "file:///C:/a", "file:///d:"},
      {"\\\\server\\file", "file:///tmp", "file://server/file"},
      {"?q", "file:///a/b?x#y", "file:///a/b?q"},
      {"x", "file://h/a/b", "file://h/a/x"},
  };
  for (const auto& c : cases) {
    std::optional<Url> base;
    if (!c.base.empty()) base = *parse(c.base);
    const auto r = parse(c.input, base ? &*base : nullptr);
    ASSERT_TRUE(r) << c.input << ": " << r.error();
    EXPECT_EQ(r->href(), c.href) << c.input << " against " << c.base;
    EXPECT_EQ(r->origin(), "null");
  }
}

TEST(UrlParse, FailureTexts) {
  const auto mailto = parse("mailto:someone@example.com");
  ASSERT_TRUE(mailto);
  struct Case {
    std::string input;
    const Url* base;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", nullptr, "relative URL without a base"},
      {"/auth/relay/start", nullptr, "relative URL without a base"},
      {"example.com/callback", nullptr, "relative URL without a base"},
      {"other", &*mailto, "relative URL with a cannot-be-a-base base"},
      {"http://", nullptr, "empty host"},
      {"https://user@/path", nullptr, "empty host"},
      {"http://:8080/", nullptr, "empty host"},
      {"http://example.com:65536/", nullptr, "invalid port number"},
      {"http://example.com:8o/", nullptr, "invalid port number"},
      {"http://example.com:99999999999999999999/", nullptr, "invalid port number"},
      {"http://exa<mple.com/", nullptr, "invalid domain character"},
      {"http://exa%20mple.com/", nullptr, "invalid domain character"},
      {"http://exa%25mple.com/", nullptr, "invalid domain character"},
      {"corvane://exa<mple/", nullptr, "invalid domain character"},
      {"http://1.2.3.256/", nullptr, "invalid IPv4 address"},
      {"http://0x100000000/", nullptr, "invalid IPv4 address"},
      {"http://1.2.3.4.5/", nullptr, "invalid IPv4 address"},
      {"http://example.09/", nullptr, "invalid IPv4 address"},
      {"http://[::1/", nullptr, "invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7:8:9]/", nullptr, "invalid IPv6 address"},
      {"http://[::1.2.3]/", nullptr, "invalid IPv6 address"},
      {"corvane://[zz]/", nullptr, "invalid IPv6 address"},
      {"http://xn--a/", nullptr, "invalid international domain name"},
      {"http://%ef%bf%bd/", nullptr, "invalid international domain name"},
      {"http://\xFF.com/", nullptr, "invalid international domain name"},
  };
  for (const auto& c : cases) {
    const auto r = parse(c.input, c.base);
    ASSERT_FALSE(r) << c.input << " gave " << r->href();
    EXPECT_EQ(r.error(), c.error) << c.input;
  }
}

TEST(UrlParse, ComponentsCallersReadBack) {
  struct Case {
    std::string input;
    std::string href;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::optional<std::string> query;
    bool opaque;
    std::string origin;
  };
  const std::vector<Case> cases = {
      {"HTTPS://Accounts.EXAMPLE.com:443/callback?token=a%20b#f", "https://accounts.example.com/callback?token=a%20b#f",
       "accounts.example.com", std::nullopt, "token=a%20b", false, "https://accounts.example.com"},
      {"http://[::FFFF:127.0.0.1]:8080/", "http://[::ffff:7f00:1]:8080/", "[::ffff:7f00:1]", 8080, std::nullopt,
       false, "http://[::ffff:7f00:1]:8080"},
      {"Corvane-Brisel:auth/callback", "corvane-brisel:auth/callback", std::nullopt, std::nullopt, std::nullopt,
       true, "null"},
      {"corvane://auth/callback?", "corvane://auth/callback?", "auth", std::nullopt, "", false, "null"},
      // Hosts of other schemes keep their case.
      {"CORVANE://AUTH/callback", "corvane://AUTH/callback", "AUTH", std::nullopt, std::nullopt, false, "null"},
      // Both keep the path from reading as something else once serialised.
      {"data:a b ?c", "data:a b%20?c", std::nullopt, std::nullopt, "c", true, "null"},
      {"web+demo:/..//x", "web+demo:/.//x", std::nullopt, std::nullopt, std::nullopt, false, "null"},
      {"mailto:a@b.example", "mailto:a@b.example", std::nullopt, std::nullopt, std::nullopt, true, "null"},
      {"http://b\xC3\xBC" "cher.example./", "http://xn--bcher-kva.example./", "xn--bcher-kva.example.",
       std::nullopt, std::nullopt, false, "http://xn--bcher-kva.example."},
      {"http://0x7f.1/", "http://127.0.0.1/", "127.0.0.1", std::nullopt, std::nullopt, false, "http://127.0.0.1"},
      {"  https://a.example/%2e%2E/x/./y/../z \n", "https://a.example/x/z", "a.example", std::nullopt, std::nullopt,
       false, "https://a.example"},
  };
  for (const auto& c : cases) {
    const auto r = parse(c.input);
    ASSERT_TRUE(r) << c.input << ": " << r.error();
    EXPECT_EQ(r->href(), c.href) << c.input;
    EXPECT_EQ(r->host(), c.host) << c.input;
    EXPECT_EQ(r->port(), c.port) << c.input;
    EXPECT_EQ(r->query(), c.query) << c.input;
    EXPECT_EQ(r->has_opaque_path(), c.opaque) << c.input;
    EXPECT_EQ(r->origin(), c.origin) << c.input;
  }
  const auto callback = parse("corvane://auth/callback?x=1");
  ASSERT_TRUE(callback);
  EXPECT_FALSE(callback->is_special());
  EXPECT_EQ(callback->search(), "?x=1");
  EXPECT_EQ(callback->pathname(), "/callback");
  EXPECT_TRUE(parse("http://a/")->is_special());
}

TEST(PercentEncoding, PrintableAsciiEncodedBySet) {
  const std::vector<std::pair<EncodeSet, std::string>> cases = {
      {EncodeSet::c0_control, ""},
      {EncodeSet::fragment, " \"<>`"},
      {EncodeSet::query, " \"#<>"},
      {EncodeSet::special_query, " \"#'<>"},
      {EncodeSet::path, " \"#<>?`{}"},
      {EncodeSet::userinfo, " \"#/:;<=>?@[\\]^`{|}"},
      {EncodeSet::component, " \"#$%&+,/:;<=>?@[\\]^`{|}"},
      {EncodeSet::form_urlencoded, " !\"#$%&'()+,/:;<=>?@[\\]^`{|}~"},
  };
  for (const auto& [set, expected] : cases) {
    std::string encoded_chars;
    for (int c = 0x20; c < 0x7F; ++c) {
      const std::string one(1, static_cast<char>(c));
      const std::string out = percent_encode(one, set);
      if (out != one) {
        encoded_chars += one;
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        EXPECT_EQ(out, hex);
      }
    }
    EXPECT_EQ(encoded_chars, expected) << static_cast<int>(set);
    // Controls, DEL and every non-ASCII byte are in every set.
    EXPECT_EQ(percent_encode(std::string("\x00\x1F\x7F\xC3\xA9", 5), set), "%00%1F%7F%C3%A9");
  }
}

TEST(PercentEncoding, Decode) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},           {"%41%62", "Ab"},   {"%4", "%4"},         {"%zz%4g", "%zz%4g"},
      {"%%41", "%A"},     {"100%", "100%"},   {"%c3%A9", "\xC3\xA9"}, {"%00x", std::string("\0x", 2)},
      {"a+b", "a+b"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode(in), out) << in;
}

TEST(FormUrlencoded, Serialise) {
  const std::vector<std::pair<Pairs, std::string>> cases = {
      {{}, ""},
      {{{"", ""}}, "="},
      {{{"a b", "c d"}}, "a+b=c+d"},
      {{{"*-._", "*-._"}}, "*-._=*-._"},
      {{{"~!'()", "+&=%"}}, "%7E%21%27%28%29=%2B%26%3D%25"},
      {{{"redirect", "https://a.example/cb?x=1#f"}}, "redirect=https%3A%2F%2Fa.example%2Fcb%3Fx%3D1%23f"},
      {{{"n", "\xC3\xA9\xE2\x82\xAC"}}, "n=%C3%A9%E2%82%AC"},
      {{{"bad", "\xFF"}}, "bad=%EF%BF%BD"},
      {{{"a", "1"}, {"b", "2"}, {"a", "3"}}, "a=1&b=2&a=3"},
  };
  for (const auto& [pairs, expected] : cases) EXPECT_EQ(form_urlencode(pairs), expected) << expected;
}

TEST(FormUrlencoded, Parse) {
  const std::vector<std::pair<std::string, Pairs>> cases = {
      {"", {}},
      {"&&", {}},
      {"token=abc", {{"token", "abc"}}},
      {"a+b=c+d", {{"a b", "c d"}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"name", {{"name", ""}}},
      {"=v", {{"", "v"}}},
      {"x=&token=1&", {{"x", ""}, {"token", "1"}}},
      {"%2B=%2b%26", {{"+", "+&"}}},
      {"e=%C3%A9", {{"e", "\xC3\xA9"}}},
      {"bad=%FF%41", {{"bad", "\xEF\xBF\xBD" "A"}}},
      {"cut=%E2%82", {{"cut", "\xEF\xBF\xBD"}}},
      {"raw=\xE2\x82", {{"raw", "\xEF\xBF\xBD"}}},
      {"keep=%zz%4", {{"keep", "%zz%4"}}},
  };
  for (const auto& [query, expected] : cases) EXPECT_EQ(form_urldecode(query), expected) << query;

  const Pairs original = {{"a b&c", "=+%\xC3\xA9"}, {"", "~*"}, {"token", ""}};
  EXPECT_EQ(form_urldecode(form_urlencode(original)), original);
}

// Serialising a parsed URL and parsing the result gives the same serialisation,
// over seeded mutations of URL-like inputs (with and without a base).
TEST(UrlParse, SerialisationRoundTrip) {
  const std::vector<std::string> seeds = {
      "https://user:pa%3Ass@Accounts.Example.com:8443/a/./b/../c?q=1&r=%zz#frag",
      "http://[::ffff:1.2.3.4]:80/x",
      "http://0300.0xa8.0.1./",
      "corvane://auth/callback?token=abc",
      "corvane-brisel:open?x",
      "web+demo:/.//not-a-host/",
      "foo://h/..//x",
      "foo:/..//x",
      "data:text/plain,a b ?c#d",
      "mailto:a@b",
      "blob:https://a.example/id",
      "ws://h:80/%2e%2E/y",
      "http://b\xC3\xBC" "cher.de/\xE2\x82\xAC",
      "//h/p",
      "../../x?y#z",
      "?only",
      "#only",
      "sc://%41/",
      "a:\\\\b",
      "ftp://h:21/;type=a",
  };
  const std::string alphabet = "/\\?#@:[].%2eExn-09aZ &=+|^<>`{}\t\x01\x7F";
  const std::vector<std::string> extras = {"%2e", "%2E.", "..", "xn--", "::", "0x", "\xC3\x9F", "\xE3\x80\x82",
                                           "\xEF\xBF\xBD", "\xFF", "//", "@@", "[::1]", ":65535"};
  auto base_http = parse("http://base.example/dir/file?q#f");
  auto base_opaque = parse("sc:opaque");
  auto base_foo = parse("foo://host/a/b");
  ASSERT_TRUE(base_http && base_opaque && base_foo);
  const std::vector<const Url*> bases = {nullptr, &*base_http, &*base_opaque, &*base_foo};

  std::mt19937 rng(20240611);
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  std::vector<std::string> faults;
  for (int round = 0; round < 4000; ++round) {
    std::string s = seeds[pick(seeds.size())];
    const std::size_t edits = 1 + pick(4);
    for (std::size_t e = 0; e < edits; ++e) {
      const std::size_t at = s.empty() ? 0 : pick(s.size() + 1);
      switch (pick(3)) {
        case 0:
          s.insert(at, 1, alphabet[pick(alphabet.size())]);
          break;
        case 1:
          s.insert(at, extras[pick(extras.size())]);
          break;
        default:
          if (!s.empty() && at < s.size()) s.erase(at, 1 + pick(3));
          break;
      }
    }
    const Url* base = bases[pick(bases.size())];
    const auto first = parse(s, base);
    if (!first) continue;
    const auto second = parse(first->href());
    if (!second) {
      faults.push_back("<" + s + "> -> <" + first->href() + "> fails: " + second.error());
    } else if (second->href() != first->href()) {
      faults.push_back("<" + s + "> -> <" + first->href() + "> -> <" + second->href() + ">");
    }
  }
  std::string report;
  for (const auto& f : faults) report += f + "\n";
  EXPECT_TRUE(faults.empty()) << report;
}

}  // namespace
}  // namespace corvane::url

namespace corvane::url {
namespace {

// Texts of the pieces the redaction reacts to, mixed at random.
std::string token_soup(std::mt19937& rng) {
  static const char* const kTokens[] = {"https:", "http:", "HTTPS:", "ws:", "foo:", "file:", "u:", "mailto:",
                                        "sip:", "/", "\\", "//", "\\\\", "@", "@", "@", ":", "?", "#", " ", "a",
                                        "h", "x.example", "1", "80", "[::1]", ":80", "\t", "b", "p", "x:y", "ttps:"};
  std::string out;
  for (int n = std::uniform_int_distribution<int>(1, 14)(rng); n > 0; --n)
    out += kTokens[std::uniform_int_distribution<std::size_t>(0, std::size(kTokens) - 1)(rng)];
  return out;
}

// Whatever is left out, the result has nothing more to leave out: what a
// removal joins is read as a reading of the result reads it.
TEST(WithoutUserinfo, ItsResultHasNothingMoreToLeaveOut) {
  std::mt19937 rng(38);
  for (int i = 0; i < 50000; ++i) {
    const std::string text = token_soup(rng);
    const std::string shown = without_userinfo(text);
    ASSERT_EQ(without_userinfo(shown), shown) << text;
  }
}

// The redaction's cost grows with the text's length and no faster, whatever
// its shape: counted in bytes read, over texts of 10 KB to 1 MB (the parse
// that tells whether the text is a URL is the parser's own, linear, cost).
TEST(WithoutUserinfo, ReadsEachByteABoundedNumberOfTimes) {
  struct Shape {
    const char* what;
    std::string head, unit;
  };
  const Shape shapes[] = {
      {"what is left out brings a slash to the scheme, again and again", "https:", "a@/"},
      {"the same with backslashes", "https:", "a@\\"},
      {"authorities that read as a name with no port and no \"@\"", "", "//a:b/"},
      {"addresses with a password typed with \"/\"", "", "https://u:p/"},
      {"runs of slashes, each with user information", "", "//a@"},
      {"words of name:password@host", "", "u:pw@h "},
      {"schemes that leave out nothing", "", "http:@"},
      {"a mix", "", "https:a@///x:y/u:p@h "},
      {"plain text", "", "x"},
  };
  for (const auto& s : shapes) {
    SCOPED_TRACE(s.what);
    std::vector<double> per_byte;
    for (std::size_t size : {10'000, 100'000, 1'000'000}) {
      std::string text = s.head;
      while (text.size() < size) text += s.unit;
      const std::size_t before = detail::redaction_steps_taken();
      const std::string shown = without_userinfo(text);
      per_byte.push_back(static_cast<double>(detail::redaction_steps_taken() - before) / static_cast<double>(text.size()));
      EXPECT_EQ(without_userinfo(shown), shown);
    }
    // A quadratic reading of 100 times as much reads 100 times as much per byte.
    for (double p : per_byte) EXPECT_LE(p, 16.0);
    EXPECT_LE(per_byte[2], per_byte[0] * 1.25 + 0.5) << per_byte[0] << " then " << per_byte[2];
  }
}

// A refusal quotes the start of a value, without user information, and its
// reading is bounded by what it quotes, not by the value.
TEST(WithoutUserinfo, ARefusalQuotesTheStartOfAValueOfAnyLength) {
  const std::string pad(200'000, 'y');
  const std::pair<std::string, std::string> cases[] = {
      // Short ones read as a whole: the quote is that of the whole redaction.
      {"https://u:secret@x.example/a", "https://x.example/a"},
      {"https:a@/user:HUNTER2@x.example/", "https:/x.example/"},
      {std::string(300, 'x'), std::string(128, 'x') + "\u2026"},
      // Long ones: the start is quoted, without what it holds of an address's user information.
      {"https://u:secret@x.example/" + pad, "https://x.example/" + std::string(110, 'y') + "\u2026"},
      {"see u:s3cret@evil.test " + pad, "see u:evil.test " + std::string(112, 'y') + "\u2026"},
      {pad, std::string(128, 'y') + "\u2026"},
      // An authority that goes on beyond what is read may hold a password there: none of it is quoted.
      {"https://user:" + pad + "@x.example/", "\u2026"},
      {"see https://user:" + pad, "see \u2026"},
      {"u:" + pad + "@evil.test", "\u2026"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in.substr(0, 40));
    const std::size_t before = detail::redaction_steps_taken();
    EXPECT_EQ(quoted_without_userinfo(in), out);
    EXPECT_LE(detail::redaction_steps_taken() - before, 16 * 64 * 1024u);
  }
}

}  // namespace
}  // namespace corvane::url
