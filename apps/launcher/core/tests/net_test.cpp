// The maker-host rule, the per-call client and fetch_text against the
// loopback downloads site behind a real proxy.
#include "src/installs/net.h"

#include <cstdio>

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "build_config.h"
#include "lib/url.h"
#include "net_standin.h"
#include "src/app/rate_limit.h"

namespace corvane {
namespace {

using testing::ScopedEnv;
using testing::StandinSites;

const std::string kRoot(build::kRootDomain);
const std::string kHost = "downloads." + kRoot;
const std::string kDeepHost = "a.b.c." + kRoot;
// Not a maker host; the test authority signs it so that a request sent there would really arrive.
const std::string kElsewhere = "elsewhere.example";
const std::string kInvalidProxy = "the saved proxy is not a valid address; correct it under Settings, Enterprise";

TEST(MakerHost, RuleOnTheSerialisedHost) {
  const std::pair<std::string, bool> cases[] = {
      {kHost, true},
      {kDeepHost, true},
      {kRoot, false},                   // the root domain itself
      {"evil" + kRoot, false},          // same letters without the dot
      {kHost + ".", false},             // final dot
      {kHost + ".example", false},
      {"", false},
  };
  for (const auto& [host, ok] : cases) EXPECT_EQ(net::is_maker_host(host), ok) << host;
}

TEST(MakerHost, CheckedUrlIsTheParsedSerialisation) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"https://" + kHost + "/stable/latest.json", "https://" + kHost + "/stable/latest.json"},
      {"https://DOWNLOADS." + kRoot + "/a b#frag", "https://" + kHost + "/a%20b"},
      {"  https://" + kHost + "/x", "https://" + kHost + "/x"},  // the parser trims; the download refuses it earlier
      {"ftp://" + kHost + "/x", "ftp://" + kHost + "/x"},          // the scheme is not the rule's business
      {"https://" + kHost + "@evil.example/", std::nullopt},       // user-info naming a maker host
      {"https://" + kRoot + "/", std::nullopt},
      {"not a url", std::nullopt},
      {"https://127.0.0.1/", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(net::checked_maker_url(in), out) << in;
}

TEST(LossyUtf8, EachMaximalBadSequenceBecomesOneReplacement) {
  const std::string R = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9\xE2\x9C\x93\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x9C\x93\xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a" + R + "b"},
      {"\xE2\x82", R},                    // truncated at the end
      {"\xE2\x82" "x", R + "x"},
      {"\xED\xA0\x80", R + R + R},        // a surrogate is not UTF-8
      {"\xC0\x80", R + R},                // overlong
      {"\xF0\x9F\x98", R},
      {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(net::lossy_utf8(in), out);
}

TEST(BuildHttpClient, ProxyTextMustMakeAProxy) {
  const std::pair<ProxyConfig, std::optional<std::string>> cases[] = {
      {{"http", "127.0.0.1", 3128}, "http://127.0.0.1:3128"},
      {{"https", "proxy.example", 443}, "https://proxy.example:443"},
      {{"http", "a b", 3128}, std::nullopt},
      {{"http", "", 3128}, std::nullopt},
      {{"ftp", "proxy.example", 21}, std::nullopt},
      {{"", "proxy.example", 80}, std::nullopt},
      // Only what the page itself accepts: exactly http or https, a host that
      // cannot change where the URL points or add credentials, a real port.
      {{"http", "user:pw@127.0.0.1", 3128}, std::nullopt},
      {{"http", "@127.0.0.1", 3128}, std::nullopt},
      {{"http", "127.0.0.1/x", 3128}, std::nullopt},
      {{"http://127.0.0.1:3128/?", "x", 1}, std::nullopt},
      {{"HTTP", "127.0.0.1", 3128}, std::nullopt},
      {{"socks5", "127.0.0.1", 1080}, std::nullopt},
      {{"http", "127.0.0.1\t", 3128}, std::nullopt},
      {{"http", "127.0.0.1\n", 3128}, std::nullopt},
      {{"http", "a\x7f", 3128}, std::nullopt},
      {{"http", "a\xc2\xa0" "b", 3128}, std::nullopt},      // no-break space
      {{"http", "a\xe2\x80\xa8" "b", 3128}, std::nullopt},  // line separator
      {{"http", "a\xc2\x85" "b", 3128}, std::nullopt},      // a C1 control
      {{"http", "proxy.example", 0}, std::nullopt},
      {{"http", "[::1]", 3128}, "http://[::1]:3128"},
  };
  for (const auto& [proxy, text] : cases) {
    auto c = net::build_http_client(proxy);
    if (text) {
      ASSERT_TRUE(c) << *text << ": " << c.error();
      EXPECT_EQ(c->proxy, text);
    } else {
      ASSERT_FALSE(c) << proxy.host;
      EXPECT_EQ(c.error(), kInvalidProxy);
    }
  }
  auto env_client = net::build_http_client(std::nullopt);
  ASSERT_TRUE(env_client);
  EXPECT_FALSE(env_client->proxy);
}

// The hosts the page's proxy form is held to as well (tests/pages, the unit tests and
// the e2e form test read the same file): the core refuses exactly what the page refuses.
TEST(ProxyHost, AgreesWithTheSharedTable) {
  std::ifstream in(std::string(CORVANE_SOURCE_DIR) + "/tests/data/proxy/hosts.json");
  ASSERT_TRUE(in) << "missing tests/data/proxy/hosts.json";
  const auto table = nlohmann::json::parse(in);
  ASSERT_GT(table.at("rows").size(), 50u);
  for (const auto& row : table.at("rows")) {
    const std::string host = row.at("host");
    const bool accepted = row.at("accepted");
    EXPECT_EQ(net::acceptable_proxy_host(host), accepted) << row.dump();
    const ProxyConfig proxy{"http", host, 3128};
    EXPECT_EQ(net::build_http_client(proxy).has_value(), accepted) << row.dump();
    if (!accepted) continue;
    // What is accepted names this host and this port, nothing else.
    auto parsed = url::parse(net::proxy_url_text(proxy));
    ASSERT_TRUE(parsed) << row.dump();
    EXPECT_EQ(parsed->port(), std::optional<std::uint16_t>(3128)) << row.dump();
    EXPECT_EQ(parsed->username() + parsed->password() + parsed->pathname(), "/") << row.dump();
  }
}

// What the shared table cannot hold: bytes that are not UTF-8 (JSON text is).
TEST(ProxyHost, TextThatIsNotUtf8IsRefused) {
  const std::string cases[] = {
      "1\xef\xbf@12",  // a broken sequence must not hide the "@" after it
      "h\xff",
      "h\xc0\x80",     // an overlong NUL
      "h\xed\xa0\x80",  // a surrogate
  };
  for (const auto& host : cases) EXPECT_FALSE(net::acceptable_proxy_host(host)) << host;
}

class FetchTextTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sites_ = new StandinSites({kHost, kDeepHost, kElsewhere});
    std::filesystem::create_directories(sites_->root() / "stable");
    testing::write_file(sites_->root() / "stable" / "latest.json", R"({"version":"1.2.3"})");
  }
  static void TearDownTestSuite() {
    delete sites_;
    sites_ = nullptr;
  }
  void SetUp() override { sites_->clear_logs(); }
  ProxyConfig proxy() const { return {"http", "127.0.0.1", sites_->proxy_port()}; }
  bool nothing_sent() const { return sites_->proxy_requests().empty() && sites_->site_requests().empty(); }

  static StandinSites* sites_;
  ScopedEnv ca_{"SSL_CERT_FILE", sites_->ca_file()};
  ScopedEnv e1_{"HTTPS_PROXY", std::nullopt}, e2_{"https_proxy", std::nullopt}, e3_{"HTTP_PROXY", std::nullopt},
      e4_{"http_proxy", std::nullopt}, e5_{"ALL_PROXY", std::nullopt}, e6_{"all_proxy", std::nullopt};
  RateLimitState rate_;
};
StandinSites* FetchTextTest::sites_ = nullptr;

TEST_F(FetchTextTest, BodyOfAnAllowedHost) {
  const std::string cases[] = {
      "https://" + kHost + "/stable/latest.json",
      "https://" + kDeepHost + "/stable/latest.json",
      "https://Downloads." + kRoot + "/stable/latest.json",
  };
  for (const auto& url : cases) {
    auto r = fetch_text(rate_, url, proxy());
    ASSERT_TRUE(r) << url << ": " << r.error();
    EXPECT_EQ(*r, R"({"version":"1.2.3"})");
  }
}

TEST_F(FetchTextTest, EnvironmentProxyAndPlainHttp) {
  ScopedEnv http_proxy("HTTP_PROXY", sites_->proxy_url());
  auto r = fetch_text(rate_, "http://" + kHost + "/stable/latest.json", std::nullopt);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, R"({"version":"1.2.3"})");
  EXPECT_EQ(sites_->proxy_requests().at(0)["method"], "GET");

  ScopedEnv https_proxy("HTTPS_PROXY", sites_->proxy_url());
  r = fetch_text(rate_, "https://" + kHost + "/redirect/302?to=http://" + kHost + "/stable/latest.json", std::nullopt);
  ASSERT_TRUE(r) << r.error();  // fetches may be redirected to plain http
}

TEST_F(FetchTextTest, RefusedUrlsSendNothing) {
  const std::string cases[] = {
      "https://" + kRoot + "/stable/latest.json",
      "https://evil" + kRoot + "/",
      "https://" + kHost + "./stable/latest.json",
      "not a url at all",
      "",
  };
  for (const auto& url : cases) {
    auto r = fetch_text(rate_, url, proxy());
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error(), "refused: `" + url + "` is not a " + kRoot + " host");
  }
  // The refusal quotes the address without its user information.
  const std::pair<std::string, std::string> quoted[] = {
      {"https://" + kHost + "@127.0.0.1/stable/latest.json", "https://127.0.0.1/stable/latest.json"},
      {"https://u:secret@" + kElsewhere + "/", "https://" + kElsewhere + "/"},
  };
  for (const auto& [url, shown] : quoted) {
    auto r = fetch_text(rate_, url, proxy());
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error(), "refused: `" + shown + "` is not a " + kRoot + " host");
  }
  auto bad_proxy = fetch_text(rate_, "https://" + kHost + "/stable/latest.json", ProxyConfig{"http", "a b", 1});
  ASSERT_FALSE(bad_proxy);
  EXPECT_EQ(bad_proxy.error(), kInvalidProxy);
  EXPECT_TRUE(nothing_sent());
}

TEST_F(FetchTextTest, FailureTexts) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://" + kHost + "/status/304", "status 304 Not Modified"},
      {"https://" + kHost + "/status/404", "status 404 Not Found"},
      {"https://" + kHost + "/status/500", "status 500 Internal Server Error"},
      {"https://" + kHost + "/status/599", "status 599 <unknown status code>"},
      {"ftp://" + kHost + "/x", "builder error for url (ftp://" + kHost + "/x)"},
      {"https://" + kHost + "/bytes/100000?cut=1000", "request or response body error"},
      {"https://" + kHost + "/redirect/302?to=ftp://" + kHost + "/x",
       "error following redirect for url (ftp://" + kHost + "/x)"},
  };
  for (const auto& [url, text] : cases) {
    auto r = fetch_text(rate_, url, proxy());
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error(), text) << url;
  }
  ScopedEnv system_roots("SSL_CERT_FILE", std::nullopt);
  auto r = fetch_text(rate_, "https://" + kHost + "/stable/latest.json", proxy());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "error sending request for url (https://" + kHost + "/stable/latest.json)");
}

TEST_F(FetchTextTest, EveryRedirectHopMustBeAMakerHost) {
  const std::string away = "https://" + kElsewhere + "/stable/latest.json";
  auto r = fetch_text(rate_, "https://" + kHost + "/redirect/302?to=" + away, proxy());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "error following redirect for url (" + away + ")");
  auto seen = sites_->site_requests();
  ASSERT_EQ(seen.size(), 1u);  // the other host was never asked
  EXPECT_EQ(seen[0]["host"], kHost);
  // A hop to another maker host is followed.
  r = fetch_text(rate_, "https://" + kHost + "/redirect/302?to=https://" + kDeepHost + "/stable/latest.json", proxy());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, R"({"version":"1.2.3"})");
}

TEST_F(FetchTextTest, ProxiesThePageWouldNotSaveSendNothing) {
  const ProxyConfig cases[] = {
      {"http", "user:pw@127.0.0.1", sites_->proxy_port()},  // would send Proxy-Authorization
      {"http://127.0.0.1:" + std::to_string(sites_->proxy_port()) + "/?", "x", 1},  // would name another proxy
      // The port field is the port: a host that carries its own would send the traffic there.
      {"http", "127.0.0.1:" + std::to_string(sites_->proxy_port()) + "#", 1},
      {"http", "127.0.0.1:" + std::to_string(sites_->proxy_port()) + "?", 1},
  };
  for (const auto& p : cases) {
    auto r = fetch_text(rate_, "https://" + kHost + "/stable/latest.json", p);
    ASSERT_FALSE(r) << p.scheme << " " << p.host;
    EXPECT_EQ(r.error(), kInvalidProxy);
  }
  EXPECT_TRUE(nothing_sent());
}

TEST_F(FetchTextTest, ErrorTextsHideTheUserInformation) {
  auto r = fetch_text(rate_, "https://u:secret@" + kHost + "/stable/latest.json", ProxyConfig{"http", "127.0.0.1", 1});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "error sending request for url (https://" + kHost + "/stable/latest.json)");
  // A refusal hides it whether the text parses or not, and quotes a long address by its start.
  const std::pair<std::string, std::string> quoted[] = {
      {"\u00a0https://user:HUNTER2@" + kHost + "/", "\u00a0https://" + kHost + "/"},
      {"\x7fhttps://user:HUNTER2@" + kHost + "/", "\x7fhttps://" + kHost + "/"},
      {"//user:HUNTER2@" + kHost + "/", "//" + kHost + "/"},
      {"https://" + std::string(300, 'a') + ".example/", "https://" + std::string(120, 'a') + "\u2026"},
  };
  for (const auto& [url, shown] : quoted) {
    r = fetch_text(rate_, url, proxy());
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error(), "refused: `" + shown + "` is not a " + kRoot + " host");
  }
  EXPECT_TRUE(nothing_sent());
}

TEST_F(FetchTextTest, AStalledServerEndsTheFetch) {
  const auto saved = net::transfer_limits();
  // The stall rule (for a server that stops, and one whose bursts keep a few
  // seconds' average up with nothing in between), and the total time-out on its own.
  const net::TransferLimits stall_rule{saved.connect, std::chrono::seconds(1), saved.fetch_total};
  const net::TransferLimits total_only{saved.connect, std::chrono::seconds(0), std::chrono::milliseconds(1500)};
  const std::pair<net::TransferLimits, std::string> cases[] = {
      {stall_rule, "/bytes/100000?stall=100"},
      {stall_rule, "/bytes/100000?burst=6144&gap=2500"},
      {total_only, "/bytes/100000?stall=100"},
  };
  for (const auto& [limits, path] : cases) {
    net::set_transfer_limits(limits);
    auto r = fetch_text(rate_, "https://" + kHost + path, proxy());
    net::set_transfer_limits(saved);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error(), "request or response body error") << path;
  }
}

// A manifest's bound: 1 MiB of text comes back whole, a byte more fails
// (announced or not); a 512 MiB answer fails without being held. The reply is
// bounded as the page receives it: a body of quotes at the bound fits (each
// is two bytes there), and one that swells further does not (a control byte
// takes six, a byte that is not UTF-8 three).
TEST_F(FetchTextTest, TheBodyHasABound) {
  const std::string base = "https://" + kHost + "/bytes/";
  const std::size_t bound = net::kMaxFetchTextBytes;
  ASSERT_EQ(bound, 1u * 1024 * 1024);
  const std::size_t controls_that_fit = (net::kMaxFetchTextReplyBytes - 2) / 6;
  // More calls than the rate check lets through in a second: each call here reads a second later.
  rate_.now = [t = RateLimitState::Clock::now()]() mutable { return t += std::chrono::seconds(1); };
  for (const std::string length : {"", "&length=none"}) {
    for (const auto& [fill, size] : {std::pair<char, std::size_t>{'x', bound}, {'"', bound}, {'\x01', controls_that_fit}}) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(fill));
      auto r = fetch_text(rate_, base + std::to_string(size) + "?fill=" + hex + length, proxy());
      ASSERT_TRUE(r) << hex << length << ": " << r.error();
      EXPECT_EQ(*r, std::string(size, fill)) << hex << length;
    }
    const std::string too_large[] = {
        base + std::to_string(bound + 1) + "?fill=78" + length,
        base + std::to_string(std::size_t{512} << 20) + "?fill=78" + length,
        base + std::to_string(controls_that_fit + 1) + "?fill=01" + length,
        base + std::to_string(bound) + "?fill=01" + length,
        base + std::to_string(bound) + "?fill=ff" + length,
        base + std::to_string(bound) + "?fill=00" + length,
    };
    for (const auto& url : too_large) {
      auto big = fetch_text(rate_, url, proxy());
      ASSERT_FALSE(big) << url;
      EXPECT_EQ(big.error(), "response body too large") << url;
    }
  }
  // Bytes that stay within it come back, any byte that is not UTF-8 replaced.
  auto r = fetch_text(rate_, base + "100000", proxy());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, net::lossy_utf8(testing::pattern_bytes(100000)));
  // The status still comes first.
  r = fetch_text(rate_, "https://" + kHost + "/status/404", proxy());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "status 404 Not Found");
}

// A peer's Location with a byte that is not UTF-8: the failure quotes the
// address as valid text, that byte as %XX, whichever hop refuses it.
TEST_F(FetchTextTest, ALocationThatIsNotTextIsQuotedAsText) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://evil.example/%FF", "error following redirect for url (https://evil.example/%FF)"},
      {"https://evil.example/caf%C3%A9%C3", "error following redirect for url (https://evil.example/caf\xC3\xA9%C3)"},
      {"https://u:secret@evil.example/%FE", "error following redirect for url (https://evil.example/%FE)"},
  };
  for (const auto& [to, text] : cases) {
    auto r = fetch_text(rate_, "https://" + kHost + "/raw/redirect?to=" + to, proxy());
    ASSERT_FALSE(r) << to;
    EXPECT_EQ(r.error(), text) << to;
  }
}

TEST_F(FetchTextTest, InvalidUtf8ComesBackReplaced) {
  auto r = fetch_text(rate_, "https://" + kHost + "/raw/bad-utf8", proxy());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "ok \xEF\xBF\xBD\xEF\xBF\xBD done");
}

TEST_F(FetchTextTest, RateRefusalBeforeAnythingElse) {
  const auto t0 = RateLimitState::Clock::now();
  rate_.now = [t0] { return t0; };
  for (int i = 0; i < kRateLimitPerSecond; ++i) fetch_text(rate_, "not a url", std::nullopt);
  auto r = fetch_text(rate_, "https://" + kHost + "/stable/latest.json", proxy());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "rate-limited: max 10 calls/sec for `fetch_text`");
  EXPECT_TRUE(nothing_sent());
}

}  // namespace
}  // namespace corvane
