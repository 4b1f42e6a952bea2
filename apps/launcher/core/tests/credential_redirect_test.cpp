// The redeem and the refresh carry a sign-in token or a refresh token in their
// body and a key in their headers: a redirect to another origin must not take
// them along. Behind the stand-in services stands a logging TLS host reachable
// through the loopback proxy, so a request that left the origin would arrive there.
#include <gtest/gtest.h>

#include "fakes/standin_server.h"
#include "net_standin.h"
#include "src/account/auth.h"
#include "src/account/redeem.h"
#include "src/account/token_refresh.h"

namespace corvane {
namespace {

using testing::ScopedEnv;

const std::string kElsewhere = "elsewhere.example";

class CredentialRedirect : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sites_ = new testing::StandinSites({kElsewhere});
    auth_ = new testing::StandinServer("auth_service.mjs");
    account_ = new testing::StandinServer("account_site.mjs");
  }
  static void TearDownTestSuite() {
    delete account_;
    delete auth_;
    delete sites_;
  }
  void SetUp() override {
    sites_->clear_logs();
    auth_->reset();
    account_->reset();
    set_exchange_limits({std::chrono::seconds(5), std::chrono::seconds(10)});
  }
  void TearDown() override { set_exchange_limits({}); }

  // Nothing at all reached the other host, not even a connection through the proxy.
  static bool elsewhere_untouched() { return sites_->site_requests().empty() && sites_->proxy_requests().empty(); }

  static inline testing::StandinSites* sites_ = nullptr;
  static inline testing::StandinServer* auth_ = nullptr;
  static inline testing::StandinServer* account_ = nullptr;
  // The services answer on loopback directly; https requests go through the proxy.
  ScopedEnv ca_{"SSL_CERT_FILE", sites_->ca_file()};
  ScopedEnv https_{"HTTPS_PROXY", sites_->proxy_url()};
  ScopedEnv e1_{"https_proxy", std::nullopt}, e2_{"HTTP_PROXY", std::nullopt}, e3_{"http_proxy", std::nullopt},
      e4_{"ALL_PROXY", std::nullopt}, e5_{"all_proxy", std::nullopt};
  ScopedEnv url_{"NEXT_PUBLIC_SUPABASE_URL", std::nullopt};
};

TEST_F(CredentialRedirect, TheRefreshRefusesARedirectToAnotherOrigin) {
  const std::string target = "/auth/v1/token?grant_type=refresh_token";
  for (int status : {307, 308, 302}) {
    SCOPED_TRACE(status);
    auth_->reset();
    sites_->clear_logs();
    auth_->reply("/auth/v1/token", {{"status", status}, {"headers", {{"location", "https://" + kElsewhere + target}}}});
    OAuthTokens stored{"at", "rt-secret", 0, "a@example.com", "relay", auth_->base(), "pk-secret"};
    auto got = refresh_stored_tokens(stored);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, RefreshError::Kind::Request);  // a passing failure: the record is kept
    EXPECT_EQ(got.error().text, "Refresh request failed: error following redirect for url (" + auth_->base() + target + ")");
    EXPECT_EQ(auth_->requests().size(), 1u) << auth_->requests().dump();
    EXPECT_TRUE(elsewhere_untouched()) << nlohmann::json(sites_->site_requests()).dump();
  }
}

TEST_F(CredentialRedirect, TheRedeemRefusesARedirectToAnotherOrigin) {
  ScopedEnv account("CORVANE_ACCOUNT_URL", account_->base());
  const std::string route = "/api/auth/relay/redeem";
  // Another port of the same host is another origin too.
  for (const std::string& location : {"https://" + kElsewhere + route, "https://" + kElsewhere + ":8443" + route}) {
    SCOPED_TRACE(location);
    account_->reset();
    sites_->clear_logs();
    account_->reply(route, {{"status", 307}, {"headers", {{"location", location}}}});
    auto got = redeem_at_account_site("sign-in-token");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "redeem request failed: error following redirect for url (" + account_->base() + route + ")");
    EXPECT_TRUE(elsewhere_untouched());
  }
}

}  // namespace
}  // namespace corvane
