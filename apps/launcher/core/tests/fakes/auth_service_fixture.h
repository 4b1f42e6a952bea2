// The sign-in tests that talk to the stand-in authentication service: one
// service per test suite, cleared before each test, and stored records that
// point at it.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>

#include "fakes/auth_fixture.h"
#include "fakes/standin_server.h"
#include "src/account/auth.h"

namespace corvane::testing {

class AuthServiceFixture : public AuthFixture {
 protected:
  // `total`: the exchange's overall limit while a test runs.
  explicit AuthServiceFixture(std::chrono::milliseconds total = std::chrono::seconds(2)) : total_(total) {}

  static void SetUpTestSuite() { service_ptr() = std::make_unique<StandinServer>("auth_service.mjs"); }
  static void TearDownTestSuite() { service_ptr().reset(); }
  static std::unique_ptr<StandinServer>& service_ptr() {
    static std::unique_ptr<StandinServer> s;
    return s;
  }
  void SetUp() override {
    AuthFixture::SetUp();
    service_.reset();
    set_exchange_limits({std::chrono::seconds(5), total_});
  }
  void TearDown() override {
    set_exchange_limits({});
    AuthFixture::TearDown();
  }
  // A stored record whose refresh goes to the stand-in.
  OAuthTokens record(std::int64_t expires_at) {
    auto t = sample_tokens(expires_at);
    t.supabase_url = service_.base();
    t.supabase_publishable_key = "pk";
    return t;
  }

  StandinServer& service_ = *service_ptr();

 private:
  std::chrono::milliseconds total_;
};

}  // namespace corvane::testing
