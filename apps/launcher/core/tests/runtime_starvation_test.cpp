// Stalled commands must not starve the others: with more fetches stalled at
// once than the runtime once had workers, and downloads started past their
// bound, a sign-in callback, a fetch and a health probe are still served.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>

#include "build_config.h"
#include "fakes/fake_app.h"
#include "fakes/memory_keychain.h"
#include "fakes/standin_server.h"
#include "net_standin.h"
#include "platform/keychain.h"
#include "src/account/auth.h"
#include "src/account/auth_state.h"
#include "src/app/commands.h"
#include "src/installs/install.h"
#include "src/installs/net.h"
#include "src/app/rate_limit.h"
#include "src/account/relay.h"
#include "lib/runtime.h"

namespace corvane {
namespace {

using testing::ScopedEnv;
using testing::wait_until;

const std::string kHost = "downloads." + std::string(build::kRootDomain);
const std::string kBase = "https://" + kHost;

std::uint16_t closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

TEST(RuntimeStarvation, StalledCommandsNeverHoldTheLastWorker) {
  auto sites = std::make_unique<testing::StandinSites>(std::vector<std::string>{kHost});
  std::filesystem::create_directories(sites->root() / "stable");
  testing::write_file(sites->root() / "stable" / "latest.json", R"({"version":"2.0.0"})");
  testing::StandinServer account("account_site.mjs");
  testing::TempDir tmp;

  ScopedEnv ca("SSL_CERT_FILE", sites->ca_file());
  ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  ScopedEnv account_url("CORVANE_ACCOUNT_URL", account.base());
  ScopedEnv p1("HTTPS_PROXY", std::nullopt), p2("https_proxy", std::nullopt), p3("HTTP_PROXY", std::nullopt),
      p4("http_proxy", std::nullopt), p5("ALL_PROXY", std::nullopt), p6("all_proxy", std::nullopt);
  auto keychain = std::make_shared<testing::MemoryKeychain>();
  platform::set_token_keychain(keychain);
  // The stalled transfers must stay stalled for the whole test.
  const auto saved_limits = net::transfer_limits();
  net::set_transfer_limits({saved_limits.connect, std::chrono::seconds(600), std::chrono::seconds(600)});

  testing::FakeApp app;
  app.states().manage(std::make_shared<AuthState>());
  app.states().manage(std::make_shared<SessionState>());
  app.states().manage(std::make_shared<RateLimitState>());
  const ProxyConfig proxy{"http", "127.0.0.1", sites->proxy_port()};
  const std::string stall = "/bytes/1000000?stall=1000";

  // More stalled fetches than a fixed pool of twice the cores (at least 8) would have.
  const int stalled = static_cast<int>(2 * std::max(8u, 2 * std::thread::hardware_concurrency()));
  std::atomic<int> ended{0};
  for (int i = 0; i < stalled; ++i) {
    runtime::spawn([&] {
      RateLimitState own;  // each call its own window: this is not about the rate check
      (void)fetch_text(own, kBase + stall, proxy);
      ++ended;
    });
  }
  // And downloads past their bound: the ones over it are turned away at once.
  const int downloads = static_cast<int>(install::kMaxConcurrentDownloads);
  for (int i = 0; i < downloads; ++i) {
    runtime::spawn([&, i] {
      RateLimitState own;
      (void)download_artifact(app, own, kBase + stall, 0, "stalled-" + std::to_string(i), proxy);
      ++ended;
    });
  }
  ASSERT_TRUE(wait_until([&] { return static_cast<int>(sites->site_requests().size()) == stalled + downloads; },
                         std::chrono::seconds(120)))
      << sites->site_requests().size() << " of " << stalled + downloads << " transfers reached the site";
  for (int i = 0; i < 3; ++i) {
    RateLimitState own;
    auto refused = download_artifact(app, own, kBase + stall, 0, "over-" + std::to_string(i), proxy);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "network: " + std::to_string(downloads) +
                                   " downloads are already running; try again when one has finished");
  }
  EXPECT_EQ(static_cast<int>(sites->site_requests().size()), stalled + downloads) << "a refused download was sent";

  // A browser sign-in comes back meanwhile.
  account.reply("/api/auth/relay/redeem",
                {{"status", 200},
                 {"body", nlohmann::json{{"ok", true},
                                         {"value",
                                          {{"access_token", "at"},
                                           {"refresh_token", "rt"},
                                           {"expires_at", 4102444800},
                                           {"user", {{"id", "u"}, {"email", "ada@example.com"}}},
                                           {"supabase_url", "http://127.0.0.1:9"},
                                           {"supabase_publishable_key", "pk"}}}}
                              .dump()}});
  pending_sign_in::arm();
  on_deep_link_urls(app, R"(["corvane://auth/callback?token=t"])");

  // And the page asks for a manifest and a Bridge's health.
  std::atomic<bool> fetched{false}, probed{false};
  runtime::spawn([&] {
    RateLimitState own;
    auto r = fetch_text(own, kBase + "/stable/latest.json", proxy);
    fetched = r && *r == R"({"version":"2.0.0"})";
  });
  runtime::spawn([&] {
    RateLimitState own;
    auto r = corvane_health_probe(own, closed_port());
    probed = r && (*r)["reachable"] == false;
  });

  EXPECT_TRUE(wait_until([&] { return std::holds_alternative<CloudAuthStatus::Connected>(app.state<AuthState>().current().value); },
                         std::chrono::seconds(60)))
      << "the sign-in callback was not served";
  EXPECT_TRUE(wait_until([&] { return fetched.load(); }, std::chrono::seconds(60))) << "the fetch was not served";
  EXPECT_TRUE(wait_until([&] { return probed.load(); }, std::chrono::seconds(60))) << "the probe was not served";
  EXPECT_EQ(ended.load(), 0) << "the transfers were to stay stalled meanwhile";

  // Ending the sites breaks the stalled transfers; their partial files go with them.
  sites.reset();
  EXPECT_TRUE(runtime::wait_idle(std::chrono::seconds(120)));
  EXPECT_EQ(ended.load(), stalled + downloads);
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
  net::set_transfer_limits(saved_limits);
  platform::set_token_keychain(nullptr);
}

}  // namespace
}  // namespace corvane
