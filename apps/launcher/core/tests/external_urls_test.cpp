// External and product URLs: the allowlist, the refusal texts, and what the
// system opener receives (a recording opener stands in for xdg-open).
#include "src/app/external_urls.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "build_config.h"
#include "fakes/fake_app.h"
#include "src/account/auth_state.h"
#include "src/bridges/bridge_ops.h"
#include "src/app/commands.h"
#include "src/app/dispatch.h"
#include "src/app/rate_limit.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

const std::string R(build::kRootDomain);
constexpr const char* kHostVariables[] = {"CORVANE_CONTROL_PLANE_URL", "CORVANE_AUTH_URL", "CORVANE_DOCS_URL",
                                          "CORVANE_ACCOUNT_URL"};
const std::string kRecordingOpener = CORVANE_SOURCE_DIR "/tools/standin/recording-opener.sh";

class ExternalUrlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/corvane-urls-XXXXXX";
    dir_ = mkdtemp(tmpl);
    for (const char* v : kHostVariables) unsetenv(v);
    setenv("CORVANE_OPENER", kRecordingOpener.c_str(), 1);
    setenv("CORVANE_OPENER_LOG", (dir_ / "opened").c_str(), 1);
    unsetenv("CORVANE_OPENER_EXIT");
  }
  void TearDown() override {
    for (const char* v : kHostVariables) unsetenv(v);
    fs::remove_all(dir_);
  }
  // The states the dispatcher's commands read, with a rate check whose clock
  // stands still an hour on.
  static std::shared_ptr<RateLimitState> manage_dispatch_states(testing::FakeApp& app) {
    auto rate = std::make_shared<RateLimitState>();
    rate->now = [] { return RateLimitState::Instant{} + std::chrono::hours(1); };
    app.states().manage(rate);
    app.states().manage(std::make_shared<SessionState>());
    app.states().manage(std::make_shared<BridgeOpsState>());
    return rate;
  }
  // The targets the opener received, one per line.
  std::string opened() {
    std::ifstream in(dir_ / "opened");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static std::string outcome(const VoidResult& r) { return r ? "ok" : r.error(); }

  fs::path dir_;
};

TEST_F(ExternalUrlsTest, AllowlistIsTheSevenMakerHostsWithoutUsableVariables) {
  const std::set<std::string> fixed{"account." + R, "brisel." + R, "docs." + R, "drume." + R,
                                    "kessary." + R, R,             "sorrin." + R};
  EXPECT_EQ(external_host_allowlist(), fixed);
  // Values that are no URL, not UTF-8, or a URL without a host add nothing.
  setenv("CORVANE_CONTROL_PLANE_URL", "not a url", 1);
  setenv("CORVANE_AUTH_URL", "https://\xff\xfe.test/", 1);
  setenv("CORVANE_DOCS_URL", "mailto:help@example.test", 1);
  setenv("CORVANE_ACCOUNT_URL", "", 1);
  EXPECT_EQ(external_host_allowlist(), fixed);
}

TEST_F(ExternalUrlsTest, AllowlistTakesTheParsedHostsOfTheVariables) {
  setenv("CORVANE_CONTROL_PLANE_URL", "http://[0:0::1]:8080/api", 1);
  setenv("CORVANE_AUTH_URL", "https://Auth.Example.TEST/v1", 1);
  setenv("CORVANE_DOCS_URL", ("https://DOCS." + R + "/guide").c_str(), 1);  // already a member
  setenv("CORVANE_ACCOUNT_URL", "http://localhost:3000", 1);
  auto hosts = external_host_allowlist();
  EXPECT_EQ(hosts.size(), 10u);
  for (const char* h : {"[::1]", "auth.example.test", "localhost"}) EXPECT_TRUE(hosts.contains(h)) << h;
}

TEST_F(ExternalUrlsTest, OpenExternalUrlOpensAllowedUrlsInSerialisedFormAndRefusesTheRest) {
  struct Case {
    std::string url;
    std::string want;  // "ok" (then `opened` is what the opener got) or the error text
    std::string opened;
  };
  const std::string refused = "URL host is not in the external allowlist";
  const Case cases[] = {
      {"http://localhost:5173/x?y=1", "ok", "http://localhost:5173/x?y=1"},
      {"http://127.0.0.1:9/", "ok", "http://127.0.0.1:9/"},
      {"http://127.1/", "ok", "http://127.0.0.1/"},
      {"https://docs." + R + "/a b", "ok", "https://docs." + R + "/a%20b"},
      {"HTTPS://DOCS." + R, "ok", "https://docs." + R + "/"},
      {"http://account." + R + "/plain", "ok", "http://account." + R + "/plain"},
      {"https://" + R + "/#top", "ok", "https://" + R + "/#top"},
      {"https://localhost/", refused, ""},
      {"https://127.0.0.1/", refused, ""},
      {"http://[::1]:80/", refused, ""},
      {"https://other." + R + "/", refused, ""},
      {"https://x" + R + "/", refused, ""},
      {"https://docs." + R + ".evil.test/", refused, ""},
      {"https://account." + R + "@evil.test/", refused, ""},
      {"mailto:help@" + R, refused, ""},
      {"file:///etc/passwd", refused, ""},
      {"ftp://docs." + R + "/", refused, ""},
      {"not a url", "Invalid URL: relative URL without a base", ""},
      {"https://docs." + R + ":99999/", "Invalid URL: invalid port number", ""},
      {"https://", "Invalid URL: empty host", ""},
  };
  for (const auto& c : cases) {
    fs::remove(dir_ / "opened");
    EXPECT_EQ(outcome(open_external_url(c.url)), c.want) << c.url;
    EXPECT_EQ(opened(), c.opened.empty() ? "" : c.opened + "\n") << c.url;
  }
}

TEST_F(ExternalUrlsTest, VariableHostsBecomeAllowedForHttps) {
  ASSERT_FALSE(open_external_url("https://localhost:8443/"));
  setenv("CORVANE_ACCOUNT_URL", "http://localhost:3000", 1);
  EXPECT_EQ(outcome(open_external_url("https://localhost:8443/")), "ok");
  EXPECT_EQ(opened(), "https://localhost:8443/\n");
}

TEST_F(ExternalUrlsTest, OpenProductUrlAcceptsOnlyTheFourProductSchemes) {
  struct Case {
    std::string url, want, opened;
  };
  const Case cases[] = {
      {"corvane-brisel://", "ok", "corvane-brisel://"},
      {"corvane-sorrin://open?doc=a b", "ok", "corvane-sorrin://open?doc=a%20b"},
      {"CORVANE-DRUME://x", "ok", "corvane-drume://x"},
      {"corvane-kessary:run", "ok", "corvane-kessary:run"},
      {"corvane://auth/callback?token=t", "Refused: scheme `corvane` is not a Corvane product scheme", ""},
      {"corvane-vantre://", "Refused: scheme `corvane-vantre` is not a Corvane product scheme", ""},
      {"https://brisel." + R + "/", "Refused: scheme `https` is not a Corvane product scheme", ""},
      {"brisel", "Invalid URL: relative URL without a base", ""},
      // A refused scheme is quoted by its start.
      {std::string(200000, 'a') + "://x", "Refused: scheme `" + std::string(128, 'a') + "\u2026` is not a Corvane product scheme", ""},
  };
  for (const auto& c : cases) {
    RateLimitState rate;
    fs::remove(dir_ / "opened");
    EXPECT_EQ(outcome(open_product_url(rate, c.url)), c.want) << c.url;
    EXPECT_EQ(opened(), c.opened.empty() ? "" : c.opened + "\n") << c.url;
  }
}

TEST_F(ExternalUrlsTest, OpenerFailuresAreAppendedToTheCommandsText) {
  RateLimitState rate;
  setenv("CORVANE_OPENER_EXIT", "4", 1);
  EXPECT_EQ(outcome(open_external_url("https://docs." + R + "/")),
            "Failed to open browser: Launcher \"" + kRecordingOpener + "\" \"https://docs." + R +
                "/\" failed with exit status: 4");
  EXPECT_EQ(outcome(open_product_url(rate, "corvane-brisel://")),
            "Failed to open product URL: Launcher \"" + kRecordingOpener +
                "\" \"corvane-brisel://\" failed with exit status: 4");
  setenv("CORVANE_OPENER", (dir_ / "missing-opener").c_str(), 1);
  EXPECT_EQ(outcome(open_external_url("https://docs." + R + "/")),
            "Failed to open browser: No such file or directory");
  auto failure = open_with_system("/tmp/x");
  ASSERT_FALSE(failure);
  EXPECT_EQ(failure.error().kind, platform::OpenFailure::Kind::NotFound);
}

// No error text quotes the user information of an address, on any path.
TEST_F(ExternalUrlsTest, ErrorTextsNeverQuoteCredentials) {
  RateLimitState rate;
  rate.now = [] { return RateLimitState::Instant{} + std::chrono::hours(1); };
  setenv("CORVANE_OPENER_EXIT", "3", 1);
  const std::string opener = "Launcher \"" + kRecordingOpener + "\" \"";
  const std::string failed = "\" failed with exit status: 3";
  setenv("CORVANE_ACCOUNT_URL", "https://user:HUNTER2@account.example", 1);
  auto as_void = [](const Result<std::string>& r) -> VoidResult {
    if (r) return {};
    return std::unexpected(r.error());
  };
  const std::pair<std::function<VoidResult()>, std::string> cases[] = {
      {[&] { return open_external_url("https://user:HUNTER2@docs." + R + "/guide"); },
       "Failed to open browser: " + opener + "https://docs." + R + "/guide" + failed},
      {[&] { return open_product_url(rate, "corvane-brisel://user:HUNTER2@open/x"); },
       "Failed to open product URL: " + opener + "corvane-brisel://open/x" + failed},
      {[&] { return start_relay(rate, std::nullopt); },
       "Failed to open browser: " + opener + "https://account.example/auth/relay/start?scheme=corvane&redirect=" +
           "corvane%3A%2F%2Fauth%2Fcallback&next=%2F" + failed},
      {[&] { return as_void(fetch_text(rate, " https://user:HUNTER2@elsewhere.example/m.json", std::nullopt)); },
       "refused: `https://elsewhere.example/m.json` is not a " + R + " host"},
      {[&] { return as_void(fetch_text(rate, "\thttps://user:HUNTER2@elsewhere.example/m.json", std::nullopt)); },
       "refused: `https://elsewhere.example/m.json` is not a " + R + " host"},
      {[&] { return as_void(fetch_text(rate, "https://us\ter:HUNTER2@" + R + "/", std::nullopt)); },
       "refused: `https://" + R + "/` is not a " + R + " host"},
  };
  for (const auto& [run, text] : cases) {
    const std::string error = outcome(run());
    EXPECT_EQ(error, text);
    EXPECT_EQ(error.find("HUNTER2"), std::string::npos) << error;
  }
}

// Every command that quotes an address keeps its password out,
// wherever the address's authority seems to end and with or without a scheme.
TEST_F(ExternalUrlsTest, NoRefusalHoldsThePasswordOfAnAddress) {
  testing::FakeApp app;
  auto rate = manage_dispatch_states(app);
  setenv("CORVANE_OPENER_EXIT", "3", 1);  // every open fails, and its text quotes the target
  const std::string downloads = "downloads." + R;
  const std::pair<std::string, std::string> addresses[] = {  // address, what must not show
      {"https://user:pa/ss@" + downloads + "/x", "pa/ss"},
      {"https://user:pa?ss@" + downloads + "/x", "pa?ss"},
      {"https://user:pa#ss@" + downloads + "/x", "pa#ss"},
      {"https://user:HUN/TER2@" + downloads + "/x", "HUN"},
      {"https://user:HUN?TER2@docs." + R + "/x", "HUN"},
      {"https://user:HUN#TER2@docs." + R + "/x", "HUN"},
      {"user:HUNTER2@" + downloads + "/x", "HUNTER2"},
      {"u:s3cret@evil.test", "s3cret"},
      {"https://user:HUNTER2@docs." + R + "/guide", "HUNTER2"},
      {"corvane-brisel://user:HUNTER2@open/x", "HUNTER2"},
      {"corvane-brisel://user:HUN/TER2@open/x", "HUN"},
      {"corvane-brisel:user:HUNTER2@open", "HUNTER2"},
  };
  // A proxy on which nothing listens: an address that is a maker host fails there, on loopback.
  const ProxyConfig nowhere{"http", "127.0.0.1", 1};
  auto text = [](const auto& r) { return r ? std::string("ok") : r.error(); };
  auto call = [&](const char* name, nlohmann::json args) {
    std::shared_ptr<testing::RecordingReply> reply;
    EXPECT_TRUE(handle_invoke(app.call(name, args.dump(), &reply)));
    return reply->wait().payload;
  };
  for (const auto& [address, secret] : addresses) {
    const std::pair<const char*, std::string> refusals[] = {
        {"open_external_url", text(open_external_url(address))},
        {"open_product_url", text(open_product_url(*rate, address))},
        {"fetch_text", text(fetch_text(*rate, address, nowhere))},
        {"an argument of the wrong type", call("tail_bridge_log", {{"port", address}})},
    };
    for (const auto& [what, refusal] : refusals)
      EXPECT_EQ(refusal.find(secret), std::string::npos) << what << " of " << address << ": " << refusal;
  }
}

TEST_F(ExternalUrlsTest, OpenerGetsOneArgumentNullStreamsAndDefaultSignals) {
  // This opener records its argument count, first argument, standard streams
  // and ignored-signal mask.
  const fs::path script = dir_ / "probe-opener.sh";
  std::ofstream(script) << "#!/bin/sh\n"
                           "printf '%s|%s|%s|%s|%s\\n' \"$#\" \"$1\" \"$(readlink /proc/$$/fd/0)\" "
                           "\"$(readlink /proc/$$/fd/1)\" \"$(grep SigIgn /proc/$$/status | cut -f2)\" "
                           ">>\"$CORVANE_OPENER_LOG\"\n";
  fs::permissions(script, fs::perms::owner_all);
  setenv("CORVANE_OPENER", script.c_str(), 1);
  auto old = signal(SIGPIPE, SIG_IGN);  // as the launcher runs
  EXPECT_TRUE(open_with_system("/tmp/a b.pkg"));
  signal(SIGPIPE, old);
  const std::string line = opened();
  ASSERT_EQ(line.rfind("1|/tmp/a b.pkg|/dev/null|/dev/null|", 0), 0u) << line;
  const auto ignored = std::stoull(line.substr(line.rfind('|') + 1), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << "SIGPIPE stayed ignored in the opener";
}

TEST_F(ExternalUrlsTest, TheOpenerGetsNoRemoteInspectorVariableNorTheStartupTrace) {
  const fs::path script = dir_ / "env-opener.sh";
  std::ofstream(script) << "#!/bin/sh\nenv | grep -c -e '^WEBKIT_INSPECTOR' -e '^CORVANE_STARTUP_TRACE' >>\"$CORVANE_OPENER_LOG\"\n";
  fs::permissions(script, fs::perms::owner_all);
  setenv("CORVANE_OPENER", script.c_str(), 1);
  setenv("WEBKIT_INSPECTOR_SERVER", "127.0.0.1:1", 1);
  setenv("WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:2", 1);
  setenv("CORVANE_STARTUP_TRACE", "/tmp/trace", 1);
  (void)open_with_system("/tmp/x");
  unsetenv("WEBKIT_INSPECTOR_SERVER");
  unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  unsetenv("CORVANE_STARTUP_TRACE");
  EXPECT_EQ(opened(), "0\n");
}

TEST_F(ExternalUrlsTest, TargetsBeginningWithADashNeverReachTheOpener) {
  for (const char* target : {"-", "--help", "-x=https://docs.example/"}) {
    auto failure = open_with_system(target);
    ASSERT_FALSE(failure) << target;
    EXPECT_EQ(failure.error().kind, platform::OpenFailure::Kind::SpawnOther);
  }
  EXPECT_EQ(opened(), "");
}

// Through the dispatcher: open_external_url is never rate-checked, open_product_url is.
TEST_F(ExternalUrlsTest, RateCheckAppliesToProductUrlsOnly) {
  testing::FakeApp app;
  auto rate = manage_dispatch_states(app);
  auto call = [&](const char* name, const std::string& url) {
    std::shared_ptr<testing::RecordingReply> reply;
    EXPECT_TRUE(handle_invoke(app.call(name, nlohmann::json{{"url", url}}.dump(), &reply)));
    return reply->wait();
  };
  for (int i = 0; i < 11; ++i) {
    auto a = call("open_external_url", "https://docs." + R + "/" + std::to_string(i));
    EXPECT_TRUE(a.ok) << i << ": " << a.payload;
    EXPECT_EQ(a.payload, "null");
  }
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(call("open_product_url", "corvane-brisel://").ok) << i;
  auto eleventh = call("open_product_url", "corvane-brisel://");
  EXPECT_FALSE(eleventh.ok);
  EXPECT_EQ(eleventh.payload, "rate-limited: max 10 calls/sec for `open_product_url`");
  std::string log = opened();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 21);
}

}  // namespace
}  // namespace corvane
