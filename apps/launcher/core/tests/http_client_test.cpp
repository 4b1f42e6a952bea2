// The HTTP client against the loopback stand-ins: real TLS with a test
// authority, a real forward proxy, and the failure kinds the commands map.
#include "lib/http_client.h"
#include "lib/url.h"

#include <gtest/gtest.h>

#include <functional>

#include "build_config.h"
#include "net_standin.h"

namespace corvane {
namespace {

using testing::ScopedEnv;

const std::string kHost = "downloads." + std::string(build::kRootDomain);
const std::string kBase = "https://" + kHost;
const std::string kOther = "other." + std::string(build::kRootDomain);

class HttpClientTest : public testing::StandinSitesTest {
 protected:
  static void SetUpTestSuite() { start_sites({kHost, kOther}); }

  // Through the stand-in proxy, trusting the test authority.
  static http::Request get(const std::string& path) {
    http::Request r;
    r.url = kBase + path;
    r.proxy = sites_->proxy_url();
    return r;
  }

  // The environment's proxies never point anywhere unless a test sets them.
  ScopedEnv e1_{"HTTPS_PROXY", std::nullopt}, e2_{"https_proxy", std::nullopt}, e3_{"HTTP_PROXY", std::nullopt},
      e4_{"http_proxy", std::nullopt}, e5_{"ALL_PROXY", std::nullopt}, e6_{"all_proxy", std::nullopt};
};

TEST(HttpClientTexts, StatusTextUsesOurOwnPhrases) {
  const std::pair<long, const char*> cases[] = {
      {200, "200 OK"},           {304, "304 Not Modified"}, {401, "401 Unauthorized"},
      {404, "404 Not Found"},    {500, "500 Internal Server Error"},
      {299, "299 <unknown status code>"}, {999, "999 <unknown status code>"},
  };
  for (auto [code, text] : cases) EXPECT_EQ(http::status_text(code), text) << code;
}

TEST(HttpClientTexts, ErrorTextIsKindWithOptionalAddress) {
  using K = http::Error::Kind;
  const std::tuple<K, std::string, std::string> cases[] = {
      {K::Builder, "", "builder error"},
      {K::Request, "https://x.example/a", "error sending request for url (https://x.example/a)"},
      {K::Redirect, "http://x.example/", "error following redirect for url (http://x.example/)"},
      {K::Body, "", "request or response body error"},
      {K::Decode, "", "error decoding response body"},
  };
  for (auto& [kind, url, text] : cases) {
    http::Error e;
    e.kind = kind;
    e.url = url;
    EXPECT_EQ(e.text(), text);
  }
}

TEST(HttpClientTexts, QuotedAddressesLoseTheirUserInformation) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://u:secret@x.example/a?b#c", "https://x.example/a?b#c"},
      {"https://user@x.example:8443/", "https://x.example:8443/"},
      {"http://a@b@x.example/", "http://x.example/"},
      {"HTTPS:\\\\u:pw@x.example\\a", "HTTPS:\\\\x.example\\a"},
      {"https:u:pw@x.example/", "https:x.example/"},
      {"https://x.example/path@not-userinfo", "https://x.example/path@not-userinfo"},
      {"https://x.example/?q=a@b", "https://x.example/?q=a@b"},
      {"foo://u:pw@x.example/", "foo://x.example/"},
      {"mailto:someone@x.example", "mailto:someone@x.example"},
      {"not a url @ all", "not a url @ all"},
      {"", ""},
      // The parser trims C0 controls and spaces and drops tabs and newlines: so does the redaction.
      {" https://user:pw@x.example/a", "https://x.example/a"},
      {"\thttps://user:pw@x.example/a\n", "https://x.example/a"},
      {"\x01 https://user:pw@x.example/", "https://x.example/"},
      {"ht\ttps://user:pw@x.example/", "https://x.example/"},
      {"https://us\ter:p\nw@x.example/", "https://x.example/"},
      {"https:/\n/user:pw@x.example/", "https://x.example/"},
      {" https://x.example/a", " https://x.example/a"},  // nothing to hide: quoted as passed
      {"file:p@x/y", "file:p@x/y"},                      // a file URL has no credentials
      {"FILE://u@x/", "FILE://u@x/"},
      // Texts that do not parse, or not as that address, still lose any user information that an address in them
      // carries.
      {"\u00a0https://user:HUNTER2@x.example/a", "\u00a0https://x.example/a"},
      {"\x7fhttps://user:HUNTER2@x.example/", "\x7fhttps://x.example/"},
      {"//user:HUNTER2@x.example/a", "//x.example/a"},
      {"\\\\user:HUNTER2@x.example\\a", "\\\\x.example\\a"},
      {"1https://user:HUNTER2@x.example/", "1https://x.example/"},
      {"see https://user:HUNTER2@x.example and //a:b@y.example/", "see https://x.example and //y.example/"},
      {"https://x.example/?next=https://user:HUNTER2@y.example/", "https://x.example/?next=https://y.example/"},
      {"https://x.example//user:HUNTER2@y", "https://x.example//y"},
      {"https:a@/user:HUNTER2@x.example/", "https:/x.example/"},  // what is left out brings the slash to the scheme
      {"foo:bar//user:HUNTER2@x.example", "foo:bar//x.example"},
      // "name:password@host" without "//": the password goes, the name stays where the parser reads a scheme.
      {"user:HUNTER2@downloads.x.example/x", "user:downloads.x.example/x"},
      {"u:s3cret@evil.test", "u:evil.test"},
      {"see u:s3cret@evil.test here", "see u:evil.test here"},
      {"u:pa/ss@evil.test/x", "u:evil.test/x"},
      {"corvane-x:open?u=a@b", "corvane-x:open?u=a@b"},  // an "@" in the query is no password's end
      // A password typed with "/", "?" or "#": the authority may end at any later "@" before white space.
      {"https://user:pa/ss@downloads.x.example/x", "https://downloads.x.example/x"},
      {"https://user:pa?ss@downloads.x.example/x", "https://downloads.x.example/x"},
      {"https://user:pa#ss@downloads.x.example/x", "https://downloads.x.example/x"},
      {"https://user:p/a?s#s@downloads.x.example/x?y#z", "https://downloads.x.example/x?y#z"},
      {"//user:pa/ss@x.example/", "//x.example/"},
      {"foo://user:pa/ss@x.example/", "foo://x.example/"},
      {"https://user:pa/ss@x.example and https://y.example/", "https://x.example and https://y.example/"},
      {"https://x.example:8443/a b@c", "https://x.example:8443/a b@c"},  // white space ends the search
      {"https://x.example:8443/@scope/pkg", "https://x.example:8443/@scope/pkg"},  // a port: the "@" is the path's
      {"https://[::1]/@scope", "https://[::1]/@scope"},
      {"sip:someone@x.example", "sip:someone@x.example"},
      {"//x.example/path@not-userinfo", "//x.example/path@not-userinfo"},
      {"a@b", "a@b"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(url::without_userinfo(in), out) << in;
  http::Error e;
  e.kind = http::Error::Kind::Request;
  e.url = "https://u:secret@x.example/a";
  EXPECT_EQ(e.text(), "error sending request for url (https://x.example/a)");
}

TEST(HttpClientTexts, ATransportFailureNamesTheAddressWithoutItsPassword) {
  http::Request req;
  req.url = "http://u:secret@127.0.0.1:1/x";  // nothing listens on port 1
  req.no_proxy = true;
  auto r = http::perform(req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "error sending request for url (http://127.0.0.1:1/x)");
}

TEST_F(HttpClientTest, RefusedRequestsAreBuilderErrorsAndSendNothing) {
  struct Case {
    const char* what;
    http::Request req;
    std::string text;
  };
  auto with = [](auto&& change) {
    http::Request r = get("/bytes/1");
    change(r);
    return r;
  };
  const Case cases[] = {
      {"no URL", with([](auto& r) { r.url = "not a url"; }), "builder error"},
      {"ftp", with([](auto& r) { r.url = "ftp://" + kHost + "/x"; }), "builder error for url (ftp://" + kHost + "/x)"},
      {"line break in a header value", with([](auto& r) { r.headers = {{"apikey", "a\nb"}}; }), "builder error"},
      {"DEL in a header value", with([](auto& r) { r.headers = {{"apikey", "a\x7f"}}; }), "builder error"},
      {"blank in a header name", with([](auto& r) { r.headers = {{"api key", "a"}}; }), "builder error"},
      {"proxy with a blank in its host", with([](auto& r) { r.proxy = "http://a b:3128"; }), "builder error"},
      {"proxy of an unknown scheme", with([](auto& r) { r.proxy = "gopher://127.0.0.1:1"; }), "builder error"},
  };
  for (const auto& c : cases) {
    auto r = http::perform(c.req);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind, http::Error::Kind::Builder) << c.what;
    EXPECT_EQ(r.error().text(), c.text) << c.what;
  }
  EXPECT_TRUE(sites_->proxy_requests().empty());
  EXPECT_TRUE(sites_->site_requests().empty());
}

TEST_F(HttpClientTest, GetThroughExplicitProxyReturnsBodyAndExactLength) {
  auto r = http::perform(get("/bytes/100000"));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status(), 200);
  EXPECT_EQ(r->head.content_length, 100000u);
  EXPECT_EQ(r->body, testing::pattern_bytes(100000));
  auto seen = sites_->site_requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["host"], kHost);
  EXPECT_EQ(seen[0]["accept"], "*/*");
  EXPECT_EQ(sites_->proxy_requests().at(0)["target"], kHost + ":443");
}

TEST_F(HttpClientTest, ExplicitProxyWinsOverTheEnvironment) {
  ScopedEnv dead("HTTPS_PROXY", "http://127.0.0.1:1");
  auto r = http::perform(get("/bytes/10"));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status(), 200);
}

TEST_F(HttpClientTest, EnvironmentProxyVariablesInEitherCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"HTTPS_PROXY", "https"}, {"https_proxy", "https"}, {"ALL_PROXY", "https"}, {"all_proxy", "https"},
      {"HTTP_PROXY", "http"},   {"http_proxy", "http"},   {"ALL_PROXY", "http"},
  };
  for (auto [var, scheme] : cases) {
    ScopedEnv proxy(var, sites_->proxy_url());
    http::Request req;
    req.url = std::string(scheme) + "://" + kHost + "/bytes/7";
    auto r = http::perform(req);
    ASSERT_TRUE(r) << var << " " << scheme << ": " << r.error().text();
    EXPECT_EQ(r->body, testing::pattern_bytes(7)) << var;
  }
  EXPECT_EQ(sites_->proxy_requests().size(), std::size(cases));
}

TEST_F(HttpClientTest, NoProxyRequestsGoDirect) {
  ScopedEnv dead("HTTP_PROXY", "http://127.0.0.1:1");
  http::Request req;
  req.url = "http://127.0.0.1:" + std::to_string(sites_->plain_port()) + "/bytes/3";
  req.no_proxy = true;
  auto r = http::perform(req);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->body, testing::pattern_bytes(3));
  EXPECT_TRUE(sites_->proxy_requests().empty());
}

TEST_F(HttpClientTest, StreamingDeliversEveryByteInOrder) {
  for (std::string query : {"", "?length=none"}) {
    std::optional<std::uint64_t> length;
    std::string got;
    auto req = get("/bytes/300000" + query);
    req.on_head = [&](const http::Head& h) {
      length = h.content_length;
      return true;
    };
    req.on_body = [&](std::string_view chunk) {
      got.append(chunk);
      return true;
    };
    auto r = http::perform(req);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_TRUE(r->body.empty());
    EXPECT_EQ(got, testing::pattern_bytes(300000)) << query;
    EXPECT_EQ(length, query.empty() ? std::optional<std::uint64_t>(300000) : std::nullopt);
  }
}

TEST_F(HttpClientTest, HeadHookCanStopBeforeTheBody) {
  auto req = get("/status/404");
  req.on_head = [](const http::Head& h) { return h.status == 200; };
  auto r = http::perform(req);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status(), 404);
  EXPECT_TRUE(r->body.empty());
}

TEST_F(HttpClientTest, BrokenBodiesAndAborts) {
  using K = http::Error::Kind;
  struct Case {
    std::string path;
    K kind;
  };
  const Case cases[] = {
      {"/bytes/200000?cut=50000", K::Body},         // connection dropped mid-body
      {"/bytes/100?length=200", K::Body},            // fewer bytes than Content-Length
      {"/bytes/200000?length=none&cut=70000", K::Body},  // chunked body cut off
  };
  for (const auto& c : cases) {
    auto r = http::perform(get(c.path));
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().kind, c.kind) << c.path << ": " << r.error().detail;
    EXPECT_EQ(r.error().text(), "request or response body error");
  }

  auto big = get("/bytes/100000");
  big.max_body = 1000;
  auto r = http::perform(big);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, K::TooLarge);

  auto stop = get("/bytes/100000");
  stop.on_body = [](std::string_view) { return false; };
  r = http::perform(stop);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, K::Aborted);
}

TEST_F(HttpClientTest, StalledBodyEndsAtTheTotalTimeOut) {
  auto req = get("/bytes/100000?stall=1000");
  req.total_timeout = std::chrono::milliseconds(300);
  auto r = http::perform(req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, http::Error::Kind::Body);
  EXPECT_TRUE(r.error().timed_out);
}

TEST_F(HttpClientTest, RedirectPolicy) {
  const std::string to_https = kBase + "/bytes/5";
  const std::string to_http = "http://" + kHost + "/bytes/5";
  struct Case {
    const char* what;
    std::string path;
    http::Redirects policy;
    long status;               // 0: an error
    std::string error_text;
  };
  const Case cases[] = {
      {"https to https", "/redirect/302?to=" + to_https, http::Redirects::HttpsOnly, 200, ""},
      {"relative location", "/redirect/301?to=/bytes/5", http::Redirects::HttpsOnly, 200, ""},
      {"308 kept", "/redirect/308?to=/bytes/5", http::Redirects::HttpsOnly, 200, ""},
      {"https to http refused", "/redirect/302?to=" + to_http, http::Redirects::HttpsOnly, 0,
       "error following redirect for url (" + to_http + ")"},
      {"https to http allowed", "/redirect/302?to=" + to_http, http::Redirects::HttpOrHttps, 200, ""},
      {"to another scheme", "/redirect/302?to=ftp://" + kHost + "/x", http::Redirects::HttpOrHttps, 0,
       "error following redirect for url (ftp://" + kHost + "/x)"},
      {"not followed", "/redirect/302?to=/bytes/5", http::Redirects::None, 302, ""},
  };
  for (const auto& c : cases) {
    sites_->clear_logs();
    auto req = get(c.path);
    req.redirects = c.policy;
    auto r = http::perform(req);
    if (c.status == 0) {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().text(), c.error_text) << c.what;
      // The refused target was never asked for.
      EXPECT_EQ(sites_->site_requests().size(), 1u) << c.what;
    } else {
      ASSERT_TRUE(r) << c.what << ": " << r.error().text();
      EXPECT_EQ(r->status(), c.status) << c.what;
      if (c.status == 200) {
        EXPECT_EQ(r->body, testing::pattern_bytes(5)) << c.what;
      }
    }
  }
}

TEST_F(HttpClientTest, RedirectLoopStopsAtTheLimit) {
  auto r = http::perform(get("/loop"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, http::Error::Kind::Redirect);
  EXPECT_EQ(sites_->site_requests().size(), static_cast<std::size_t>(http::kMaxRedirects + 1));
}

TEST_F(HttpClientTest, SeeOtherTurnsAPostIntoAGet) {
  auto req = get("/redirect/303?to=/bytes/2");
  req.method = "POST";
  req.body = R"({"a":1})";
  req.headers = {{"content-type", "application/json"}};
  auto r = http::perform(req);
  ASSERT_TRUE(r) << r.error().text();
  auto seen = sites_->site_requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]["method"], "POST");
  EXPECT_EQ(seen[1]["method"], "GET");
}

TEST_F(HttpClientTest, CredentialsAndBodiesStayWithTheirOrigin) {
  const std::string other = "https://" + kOther + "/bytes/2";
  // A GET that leaves its origin goes on without its credential headers.
  auto req = get("/redirect/302?to=" + other);
  req.headers = {{"authorization", "Bearer t"}, {"apikey", "k"}, {"cookie", "c=1"}, {"x-other", "kept"}};
  auto r = http::perform(req);
  ASSERT_TRUE(r) << r.error().text();
  auto seen = sites_->site_requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]["authorization"], "Bearer t");
  EXPECT_EQ(seen[0]["apikey"], "k");
  EXPECT_EQ(seen[1]["host"], kOther);
  EXPECT_FALSE(seen[1].contains("authorization"));
  EXPECT_FALSE(seen[1].contains("apikey"));
  EXPECT_FALSE(seen[1].contains("cookie"));

  // On its own origin they are kept.
  sites_->clear_logs();
  req = get("/redirect/307?to=/bytes/2");
  req.headers = {{"apikey", "k"}};
  ASSERT_TRUE(http::perform(req));
  seen = sites_->site_requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1]["apikey"], "k");

  // A body is never re-sent to another origin.
  sites_->clear_logs();
  req = get("/redirect/307?to=" + other);
  req.method = "POST";
  req.body = R"({"token":"t"})";
  r = http::perform(req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "error following redirect for url (" + kBase + "/redirect/307?to=" + other + ")");
  EXPECT_EQ(sites_->site_requests().size(), 1u);
}

TEST_F(HttpClientTest, RedirectsCanBeHeldToTheirOriginOrAskedAbout) {
  const std::string other = "https://" + kOther + "/bytes/2";
  auto req = get("/redirect/302?to=" + other);
  req.same_origin_redirects = true;
  auto r = http::perform(req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, http::Error::Kind::Redirect);
  EXPECT_EQ(sites_->site_requests().size(), 1u);
  // Another port is another origin.
  sites_->clear_logs();
  req = get("/redirect/302?to=https://" + kHost + ":8443/bytes/2");
  req.same_origin_redirects = true;
  EXPECT_FALSE(http::perform(req));
  EXPECT_EQ(sites_->site_requests().size(), 1u);
  sites_->clear_logs();
  req = get("/redirect/302?to=/bytes/2");
  req.same_origin_redirects = true;
  EXPECT_TRUE(http::perform(req));

  sites_->clear_logs();
  std::vector<std::string> asked;
  req = get("/redirect/302?to=" + other);
  req.allow_redirect = [&](std::string_view target) {
    asked.emplace_back(target);
    return false;
  };
  r = http::perform(req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "error following redirect for url (" + other + ")");
  EXPECT_EQ(asked, std::vector<std::string>{other});
  EXPECT_EQ(sites_->site_requests().size(), 1u);
}

TEST_F(HttpClientTest, AStalledTransferEndsAtTheLowSpeedLimit) {
  // A window of 1 s with a floor of 1 KiB. Bursts of 6 KiB every 2.5 s keep
  // a few seconds' average above the floor for ever, with nothing at all in
  // most windows; bursts of 8 KiB every 0.3 s pass every window.
  const std::pair<std::string, bool> cases[] = {
      {"/bytes/100000?stall=1000", true},
      {"/bytes/60000?burst=6144&gap=2500", true},
      {"/bytes/60000?burst=6144&gap=2500&length=none", true},
      {"/bytes/40960?burst=8192&gap=300", false},
  };
  for (const auto& [path, stalls] : cases) {
    auto req = get(path);
    req.low_speed_time = std::chrono::seconds(1);
    req.low_speed_bytes = 1024;
    std::uint64_t body = 0;
    req.on_body = [&](std::string_view chunk) {
      body += chunk.size();
      return true;
    };
    auto r = http::perform(req);
    if (!stalls) {
      ASSERT_TRUE(r) << path << ": " << r.error().text();
      EXPECT_EQ(body, 40960u);
      continue;
    }
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().kind, http::Error::Kind::Body) << path;
    EXPECT_EQ(r.error().text(), "request or response body error") << path;
    EXPECT_TRUE(r.error().timed_out) << path;
    EXPECT_GT(body, 0u) << path;
  }
}

// The rule on a clock of its own: a window of 30 s with a floor of 30 KiB,
// judged once a second as the transport does while nothing arrives (and far
// more often while bytes flow).
TEST(StallWindow, EndsATransferThatMovedTooLittleInAnyWindow) {
  using namespace std::chrono_literals;
  struct Case {
    const char* what;
    std::chrono::milliseconds every;                  // time between two judgements
    std::function<std::uint64_t(std::int64_t ms)> bytes;  // bytes arriving at that time
    std::optional<std::int64_t> stalls_at_ms;         // nullopt: never within 120 s
  };
  const Case cases[] = {
      {"nothing at all", 1000ms, [](std::int64_t) { return 0; }, 30'000},
      {"6 KiB every 24 s", 1000ms, [](std::int64_t t) { return t % 24'000 == 1000 ? 6144 : 0; }, 30'000},
      {"100 MiB at once, then 512 bytes a second", 1000ms,
       [](std::int64_t t) { return t == 1000 ? 100u << 20 : 512; }, 31'000},
      {"1 KiB a second, exactly the floor", 1000ms, [](std::int64_t) { return 1024; }, std::nullopt},
      {"30 KiB every 30 s", 1000ms, [](std::int64_t t) { return t % 30'000 == 0 ? 30720 : 0; }, std::nullopt},
      {"1.2 KiB a second in many small pieces", 10ms, [](std::int64_t) { return 12; }, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto start = http::StallWindow::Clock::time_point{} + 1h;
    http::StallWindow window(30s, 30 * 1024, start);
    std::uint64_t total = 0;
    std::optional<std::int64_t> stalled;
    for (std::int64_t t = c.every.count(); t <= 120'000 && !stalled; t += c.every.count()) {
      total += c.bytes(t);
      if (window.stalled(total, start + std::chrono::milliseconds(t))) stalled = t;
    }
    EXPECT_EQ(stalled, c.stalls_at_ms) << c.what;
  }
}

TEST_F(HttpClientTest, UntrustedCertificateIsASendFailure) {
  ScopedEnv system_roots("SSL_CERT_FILE", std::nullopt);
  auto r = http::perform(get("/bytes/1"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, http::Error::Kind::Request);
  EXPECT_EQ(r.error().text(), "error sending request for url (" + kBase + "/bytes/1)");
  EXPECT_TRUE(sites_->site_requests().empty());
}

}  // namespace
}  // namespace corvane
