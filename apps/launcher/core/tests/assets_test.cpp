// The asset store over a table that tools/embed-assets.mjs generated from
// tests/fixtures/web-out at build time, and the page protocol's lookup.
#include "src/config/assets.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "lib/base64.h"
#include "src/config/config.h"

namespace corvane::assets {
namespace {

namespace fs = std::filesystem;
// CORVANE_SOURCE_DIR comes from the build. The embedded table was generated from this same
// directory, so the files on disk hold the expected contents.
const fs::path kFixture = fs::path(CORVANE_SOURCE_DIR) / "apps/launcher/core/tests/fixtures/web-out";

// Reads the file as raw bytes with no newline translation, so it can be compared byte for byte
// with decoded assets.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}
// Keys carry a leading slash; substr(1) drops it so the key joins the fixture directory as a
// relative path.
std::string fixture(std::string_view key) { return read(kFixture / std::string(key.substr(1))); }

// Builds a CSP hash source: quote, sha256-, the base64 of the 32-byte digest, quote. 32 bytes give
// 44 base64 characters, so each text is 8 + 44 + 1 = 53 characters, the length checked in
// ScriptAndPageHashes.
std::string hash_text(std::string_view bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  return "'sha256-" + base64::encode(std::string_view(reinterpret_cast<char*>(d), sizeof d)) + "'";
}

// Built once from the generated table and shared by every test in this file.
const EmbeddedAssetStore& store() {
  static const EmbeddedAssetStore s(embedded_asset_table());
  return s;
}

// Lists every regular file under the fixture as a store key: the relative path with forward
// slashes and a leading slash, for example /assets/app.js.
std::vector<std::string> fixture_keys() {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(kFixture))
    if (e.is_regular_file()) out.push_back("/" + fs::relative(e.path(), kFixture).generic_string());
  return out;
}

// Hash of an inline script text. The page tests below expect it for each page that runs inline
// scripts.
const std::string kInit = hash_text("self.__q=self.__q||[]");

// Sorted, because the hash lists below are expected to begin with these two external script hashes
// in sorted order.
std::vector<std::string> script_hash_texts() {
  std::vector<std::string> v{hash_text(fixture("/assets/app.js")), hash_text(fixture("/assets/chunk.js"))};
  std::sort(v.begin(), v.end());
  return v;
}

// Reduces each hash to its text for comparison, and checks that every returned hash is of the
// script kind.
std::vector<std::string> texts(const std::vector<ScriptHash>& hs) {
  std::vector<std::string> out;
  for (const auto& h : hs) {
    EXPECT_EQ(h.kind, HashKind::Script);
    out.emplace_back(h.text);
  }
  return out;
}

// An in-memory store for cases the fixture cannot hold.
class MapStore : public AssetStore {
 public:
  // std::less<> makes the comparator transparent, so find can take the string_view path without
  // building a std::string key.
  std::map<std::string, std::string, std::less<>> files;
  std::expected<std::string, AssetError> get(std::string_view path) const override {
    auto it = files.find(path);
    if (it == files.end()) return std::unexpected(AssetError::NotFound);
    return it->second;
  }
  // iterate and hashes_for_page do nothing, so pages served from this store carry no script
  // hashes.
  void iterate(const std::function<void(std::string_view, std::span<const std::uint8_t>)>&) const override {}
  std::vector<ScriptHash> hashes_for_page(std::string_view) const override { return {}; }
};

TEST(EmbeddedAssets, EveryFixtureFileDecodesToItsBytes) {
  auto keys = fixture_keys();
  // The store must hold exactly one entry per fixture file.
  ASSERT_EQ(store().size(), keys.size());
  for (const auto& key : keys) {
    auto got = store().get(key);
    ASSERT_TRUE(got.has_value()) << key;
    EXPECT_EQ(*got, fixture(key)) << key;
    // one probe, exact match only
    EXPECT_EQ(store().find(key + "x"), nullptr);
    EXPECT_EQ(store().find(key.substr(0, key.size() - 1)), nullptr);
  }
  // Keys are stored with their leading slash, so a path without one, or an empty path, is not
  // found.
  EXPECT_EQ(store().get("index.html").error(), AssetError::NotFound) << "paths carry their leading /";
  EXPECT_EQ(store().get("").error(), AssetError::NotFound);
}

TEST(EmbeddedAssets, IdenticalFilesShareOneStream) {
  std::map<std::string, const std::uint8_t*> data;
  std::set<std::string> paths;
  // iterate hands out each entry's stored bytes; keeping the data pointer per path shows which
  // paths share one stream.
  store().iterate([&](std::string_view path, std::span<const std::uint8_t> bytes) {
    data[std::string(path)] = bytes.data();
    paths.emplace(path);
  });
  auto keys = fixture_keys();
  EXPECT_EQ(paths, std::set<std::string>(keys.begin(), keys.end()));
  EXPECT_EQ(data["/404.html"], data["/_not-found.html"]);
  EXPECT_EQ(data["/icon.png"], data["/assets/media/icon.png"]);
  EXPECT_EQ(data["/settings.txt"], data["/settings/full.txt"]);
  EXPECT_NE(data["/index.html"], data["/settings.html"]);
  std::set<const std::uint8_t*> distinct;
  for (auto& [k, v] : data) distinct.insert(v);
  // Three pairs of identical files each share a pointer, so there are three fewer distinct streams
  // than paths.
  EXPECT_EQ(distinct.size(), data.size() - 3);
}

TEST(EmbeddedAssets, ScriptAndPageHashes) {
  const auto scripts = script_hash_texts();
  // A non-page asset still gets the two external script hashes.
  EXPECT_EQ(texts(store().hashes_for_page("/assets/app.js")), scripts);
  EXPECT_EQ(texts(store().hashes_for_page("/nonce.html")), scripts) << "a page without inline scripts";

  struct Case {
    const char* page;
    const char* second;
  };
  // A page with inline scripts gets the external hashes, then the shared initialiser's hash, then
  // its own inline script's hash, in that order. Both not-found pages share the same inline text.
  for (const Case c : {Case{"/index.html", "self.__q.push(\"index\")"},
                       Case{"/settings.html", "self.__q.push(\"settings\")"},
                       Case{"/404.html", "self.__q.push(\"not-found\")"},
                       Case{"/_not-found.html", "self.__q.push(\"not-found\")"}}) {
    auto want = scripts;
    want.push_back(kInit);
    want.push_back(hash_text(c.second));
    EXPECT_EQ(texts(store().hashes_for_page(c.page)), want) << c.page;
  }
  // 53 is the length of a sha256 hash source, as worked out in hash_text.
  for (const auto& t : scripts) EXPECT_EQ(t.size(), 53u);
}

// request_asset_path strips the scheme and host and cuts at the first ? or #, so #a?b ends the
// path at #. It percent-decodes valid escapes in either letter case and leaves malformed ones such
// as %zz as they are. It removes one leading and one trailing slash, and an empty result becomes
// index.html.
TEST(PageProtocol, RequestPathTable) {
  struct Case {
    const char* url;
    const char* asked;
  };
  const Case cases[] = {
      {"app://localhost/", "index.html"},
      {"app://localhost", "index.html"},
      {"", "index.html"},
      {"/", "index.html"},
      {"/index.html", "index.html"},
      {"app://localhost/settings/", "settings"},
      {"/settings.txt?_rsc=1#top", "settings.txt"},
      {"/settings.txt#a?b", "settings.txt"},
      {"/sign%2Din.html", "sign-in.html"},
      {"/a%2fb", "a/b"},
      {"/bad%zz%", "bad%zz%"},
      {"//x//", "/x/"},
      {"app://localhost?x=1", "index.html"},
  };
  for (const auto& c : cases) EXPECT_EQ(request_asset_path(c.url), c.asked) << c.url;
}

// A request resolves to the exact key, then to the key with .html added once a trailing slash is
// dropped. Anything else falls back to /index.html, even a missing script under /assets.
TEST(PageProtocol, LookupTable) {
  struct Case {
    const char* url;
    const char* served;
  };
  const Case cases[] = {
      {"app://localhost/", "/index.html"},
      {"app://localhost/index.html", "/index.html"},
      {"", "/index.html"},
      {"app://localhost/settings", "/settings.html"},
      {"app://localhost/settings/", "/settings.html"},
      {"app://localhost/settings.txt?x=1#frag", "/settings.txt"},
      {"app://localhost/settings/full.txt", "/settings/full.txt"},
      {"app://localhost/sign%2Din.html", "/sign-in.html"},
      {"app://localhost/sign%2din", "/sign-in.html"},
      {"app://localhost/404", "/404.html"},
      {"app://localhost/no/such/route", "/index.html"},
      {"app://localhost/assets/missing.js", "/index.html"},
      {"app://localhost/assets/app.js", "/assets/app.js"},
      {"app://localhost/icon.png", "/icon.png"},
  };
  // The production policy is the base into which each page's hashes are merged.
  const std::string base = config::production_policy();
  for (const auto& c : cases) {
    AssetResponse r = serve_asset(store(), c.url, base);
    EXPECT_EQ(r.status, 200) << c.url;
    EXPECT_EQ(r.body, fixture(c.served)) << c.url;
    EXPECT_EQ(r.content_type, content_type_for(c.served)) << c.url;
    // Only .html files get a Content-Security-Policy, equal to the base merged with the page's
    // hashes and no nonces.
    const bool page = std::string_view(c.served).ends_with(".html");
    EXPECT_EQ(r.content_security_policy.has_value(), page) << c.url;
    if (page) {
      EXPECT_EQ(*r.content_security_policy, page_policy(base, {}, {}, store().hashes_for_page(c.served))) << c.url;
    }
  }
}

// A route that falls back to index.html gets the base policy with its script-src 'self' extended
// by the two external hashes, the initialiser hash and the index page's inline hash.
TEST(PageProtocol, ServedPolicyOfAPage) {
  const std::string base = config::production_policy();
  AssetResponse r = serve_asset(store(), "app://localhost/no/such/route", base);
  std::string script_src = "script-src 'self'";
  for (const auto& t : script_hash_texts()) script_src += " " + t;
  script_src += " " + kInit + " " + hash_text("self.__q.push(\"index\")");
  std::string want = base;
  // Needs the production policy to contain script-src 'self'; otherwise find returns npos and
  // replace throws.
  want.replace(want.find("script-src 'self'"), std::string_view("script-src 'self'").size(), script_src);
  EXPECT_EQ(r.content_security_policy.value(), want);
  EXPECT_EQ(serve_asset(store(), "/404.html", base).body, serve_asset(store(), "/_not-found.html", base).body);
}

TEST(PageProtocol, NoncesReplacePlaceholders) {
  std::uint64_t next = 10;
  // Each call returns the next number, so the placeholders receive 11, 12 and 13 in the order they
  // appear in the page.
  auto nonce = [&] { return next += 1; };
  AssetResponse r = serve_asset(store(), "/nonce.html", "default-src 'self'; script-src 'self'; style-src 'unsafe-inline'",
                                nonce);
  // No placeholder starting with __CORVANE_ may remain in the served page.
  EXPECT_EQ(r.body.find("__CORVANE_"), std::string::npos);
  EXPECT_NE(r.body.find("nonce=\"11\" src=\"/assets/app.js\""), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("nonce=\"12\" src=\"/assets/chunk.js\""), std::string::npos);
  EXPECT_NE(r.body.find("<style nonce=\"13\">"), std::string::npos);
  std::string scripts;
  for (const auto& t : script_hash_texts()) scripts += " " + t;
  // Nonces go into script-src ahead of the hashes. style-src lacks 'self', so it gets 'self'
  // appended before its nonce. nonce.html has no inline scripts, so no initialiser hash appears.
  EXPECT_EQ(r.content_security_policy.value(),
            "default-src 'self'; script-src 'self' 'nonce-11' 'nonce-12'" + scripts +
                "; style-src 'unsafe-inline' 'self' 'nonce-13'");
}

TEST(PageProtocol, PagesCarryTheProgramsVersion) {
  MapStore s;
  // The placeholder appears twice, once inside an attribute, so every occurrence must be replaced.
  s.files["/index.html"] = R"(<meta name="v" content="__CORVANE_APP_VERSION__"><p>__CORVANE_APP_VERSION__</p>)";
  s.files["/assets/app.js"] = "const v = '__CORVANE_APP_VERSION__';";
  const auto page = [&](std::string_view version) {
    // system_nonce is passed only to reach the version parameter.
    return serve_asset(s, "/", "default-src 'self'", system_nonce, version).body;
  };
  struct Case {
    std::string_view version, written;
  };
  // A version with characters outside a version's set, such as quotes and angle brackets, is
  // written as nothing, so it cannot close the attribute and add markup. An empty version also
  // writes nothing.
  const Case cases[] = {
      {"0.2.0-beta.1", "0.2.0-beta.1"},
      {"1.0.0+build.7", "1.0.0+build.7"},
      // Anything that is not a version's characters is not written into the markup.
      {"1.0\"><script>", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    const std::string w(c.written);
    EXPECT_EQ(page(c.version), R"(<meta name="v" content=")" + w + R"("><p>)" + w + "</p>") << c.version;
  }
  // Only pages are filled in.
  EXPECT_EQ(serve_asset(s, "/assets/app.js", "default-src 'self'", system_nonce, "0.2.0").body, s.files["/assets/app.js"]);
}

// Per the rows: with no nonces or hashes the base comes back unchanged, and 'none' is left alone.
// 'self' is added to a script-src or style-src that lacks it before sources are appended. A
// missing script-src directive is added. Stray spaces and empty directives are rewritten into the
// "; " form. script-src-elem counts as a separate directive and is not extended.
TEST(PageProtocol, PolicyTable) {
  // One hash of each kind: script hashes go to script-src, style hashes to style-src.
  const std::vector<ScriptHash> hs{{HashKind::Script, "'sha256-a'"}, {HashKind::Style, "'sha256-b'"}};
  struct Case {
    const char* base;
    std::vector<std::uint64_t> script_nonces, style_nonces;
    std::vector<ScriptHash> hashes;
    const char* want;
  };
  const Case cases[] = {
      {"default-src 'self'; script-src 'self'", {}, {}, {}, "default-src 'self'; script-src 'self'"},
      {"script-src 'none'", {}, {}, {}, "script-src 'none'"},
      {"script-src https://x; style-src 'self'", {}, {}, hs,
       "script-src https://x 'self' 'sha256-a'; style-src 'self' 'sha256-b'"},
      {"default-src 'self'", {7}, {}, {}, "default-src 'self'; script-src 'self' 'nonce-7'"},
      {" default-src 'self' ;script-src 'self';", {}, {}, hs, "default-src 'self'; script-src 'self' 'sha256-a'; style-src 'self' 'sha256-b'"},
      {"script-src-elem 'self'", {1}, {}, {}, "script-src-elem 'self'; script-src 'self' 'nonce-1'"},
  };
  for (const auto& c : cases) EXPECT_EQ(page_policy(c.base, c.script_nonces, c.style_nonces, c.hashes), c.want) << c.base;
}

// With no /index.html, a lookup that would fall back to it fails with status 500, no policy, and a
// plain-text body naming the path as request_asset_path gives it.
TEST(PageProtocol, MissingIndexAnswersAssetNotFound) {
  MapStore s;
  s.files["/about.html"] = "<p>about</p>";
  for (auto [url, asked] : {std::pair{"app://localhost/nope", "nope"}, std::pair{"app://localhost/", "index.html"},
                            std::pair{"/a%2Db/", "a-b"}}) {
    AssetResponse r = serve_asset(s, url, "default-src 'self'");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.content_type, "text/plain");
    EXPECT_EQ(r.body, std::string("asset not found: ") + asked);
    EXPECT_FALSE(r.content_security_policy);
  }
  // An existing page still resolves by its name without .html.
  EXPECT_EQ(serve_asset(s, "/about", "default-src 'self'").status, 200);
}

// Pages are decoded as UTF-8 before serving, with U+FFFD for invalid bytes. A truncated sequence,
// even one cut off at the end of the file, gives one replacement. A surrogate encoding or an
// overlong form gives one per byte.
TEST(PageProtocol, PagesAreDecodedAsUtf8WithReplacement) {
  struct Case {
    std::string raw, want;
  };
  // R is U+FFFD, the replacement character, encoded in UTF-8.
  const std::string R = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a" + R + "b"},
      {"a\xE2\x82" "b", "a" + R + "b"},        // truncated sequence: one replacement
      {"a\xED\xA0\x80" "b", "a" + R + R + R + "b"},  // surrogate: each byte
      {"a\xC0\xAF" "b", "a" + R + R + "b"},     // overlong
      {"end\xF0\x9F", "end" + R},
  };
  for (const auto& c : cases) {
    MapStore s;
    s.files["/index.html"] = c.raw;
    s.files["/raw.bin"] = c.raw;
    EXPECT_EQ(serve_asset(s, "/", "default-src 'self'").body, c.want);
    EXPECT_EQ(serve_asset(s, "/raw.bin", "default-src 'self'").body, c.raw) << "other files are sent as they are";
  }
}

// These four bytes are expected not to decode. So get finds the entry but reports Decode instead
// of returning bytes, and serving the page gives 500.
TEST(EmbeddedAssets, CorruptStreamIsAnErrorNotAFile) {
  static const std::uint8_t junk[] = {0xff, 0x00, 0x13, 0x37};
  static const AssetEntry entries[] = {{"/index.html", junk, sizeof junk}};
  static const Displacement disps[] = {{0, 0}};
  static const AssetTable table{entries, disps, 42, {}, {}, {}, 0};
  EmbeddedAssetStore s(table);
  EXPECT_EQ(s.get("/index.html").error(), AssetError::Decode);
  EXPECT_EQ(s.get("/other").error(), AssetError::NotFound);
  EXPECT_EQ(serve_asset(s, "/", "default-src 'self'").status, 500);

  // A default table has no entries, so every lookup is NotFound and no hashes exist.
  static const AssetTable empty{};
  EmbeddedAssetStore none(empty);
  EXPECT_EQ(none.get("/index.html").error(), AssetError::NotFound);
  EXPECT_TRUE(none.hashes_for_page("/index.html").empty());
}

TEST(EmbeddedAssets, TruncatedStreamIsAnError) {
  // A valid stream cut short must not decode to a prefix of the file.
  auto full = store().find("/assets/app.js");
  ASSERT_NE(full, nullptr);
  ASSERT_GT(full->size, 2u);
  // Dropping the last byte must make decoding fail, not yield a prefix of the file.
  EXPECT_FALSE(brotli_decode({full->data, full->size - 1}).has_value());
  std::vector<std::uint8_t> longer(full->data, full->data + full->size);
  longer.push_back(0);
  // A stream followed by an extra zero byte must also fail.
  EXPECT_FALSE(brotli_decode(longer).has_value()) << "trailing bytes after the stream";
}

// Bounded randomized run of the path handling (the fuzz target covers more).
TEST(PageProtocol, RandomPathsAlwaysServeAHeldFileOrNothingElse) {
  // The pieces mix separators, valid and broken percent escapes, dot segments, a 0xFF byte and a
  // NUL with parts of real names.
  const char* pieces[] = {"/", "%", "%2D", "%2f", "%00", "?", "#", ".", "..", "index", ".html", "settings",
                          "sign-in", "assets", "app.js", "\xff", "\0", "a", "%4", " ", "//"};
  std::map<std::string, std::string> bodies;
  // Maps each file's content back to its key, so a served body can be traced to the file it came
  // from.
  for (const auto& k : fixture_keys()) bodies[fixture(k)] = k;
  // A fixed seed keeps every random URL reproducible from a printed failure.
  std::mt19937 rng(20240611);
  for (int i = 0; i < 20000; ++i) {
    std::string url = (rng() % 2) ? "app://localhost" : "";
    int n = rng() % 8;
    for (int j = 0; j < n; ++j) {
      const char* p = pieces[rng() % std::size(pieces)];
      // std::string(p) stops at the NUL and would give an empty string for "\0", so that piece is
      // appended as one explicit NUL character.
      url += *p ? std::string(p) : std::string(1, '\0');
    }
    AssetResponse r = serve_asset(store(), url, "default-src 'self'");
    // Every URL, however malformed, must resolve to a held file with status 200, since unmatched
    // paths fall back to index.html.
    ASSERT_EQ(r.status, 200) << url;
    auto it = bodies.find(r.body);
    ASSERT_NE(it, bodies.end()) << url;
    // The policy header must appear exactly when the served file is a page.
    ASSERT_EQ(r.content_security_policy.has_value(), it->second.ends_with(".html")) << url;
  }
}

// Text types carry a UTF-8 charset, an unknown extension gives application/octet-stream, and an
// upper-case .PNG still gives image/png.
TEST(PageProtocol, ContentTypes) {
  struct Case {
    const char* key;
    const char* type;
  };
  for (const Case c : {Case{"/index.html", "text/html; charset=utf-8"}, Case{"/a/b.js", "text/javascript; charset=utf-8"},
                       Case{"/s.css", "text/css; charset=utf-8"}, Case{"/r.txt", "text/plain; charset=utf-8"},
                       Case{"/f.woff2", "font/woff2"}, Case{"/i.PNG", "image/png"}, Case{"/x.svg", "image/svg+xml"},
                       Case{"/blob", "application/octet-stream"}})
    EXPECT_EQ(content_type_for(c.key), c.type) << c.key;
}

}  // namespace
}  // namespace corvane::assets
