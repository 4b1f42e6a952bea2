// The per-command rate check, on a controlled clock.
#include "src/app/rate_limit.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace corvane {
namespace {

using std::chrono::milliseconds;

struct ControlledClock {
  RateLimitState state;
  RateLimitState::Instant now = RateLimitState::Instant{} + std::chrono::hours(1);
  ControlledClock() {
    state.now = [this] { return now; };
  }
  // One call at `at_ms` after the start; true when accepted.
  bool call_at(int at_ms, std::string_view command = "get_session") {
    now = RateLimitState::Instant{} + std::chrono::hours(1) + milliseconds(at_ms);
    return !check_rate_limit(state, command).has_value();
  }
};

TEST(RateLimitTest, TenCallsWithinASecondAreAcceptedAndTheEleventhRefused) {
  ControlledClock clock;
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(clock.call_at(i)) << i;
  auto refusal = check_rate_limit(clock.state, "get_session");
  ASSERT_TRUE(refusal);
  EXPECT_EQ(*refusal, "rate-limited: max 10 calls/sec for `get_session`");
}

TEST(RateLimitTest, WindowSlidesAndRefusedCallsAreNotRecorded) {
  // Each row: time of the call (ms after the first) and whether it is accepted.
  const std::pair<int, bool> steps[] = {
      {0, true},     {100, true},  {200, true},  {300, true},  {400, true}, {500, true},
      {600, true},   {700, true},  {800, true},  {900, true},
      {950, false},   // ten recorded within the second
      {999, false},   // still ten: the refusal at 950 was not recorded
      {1000, true},   // the call at 0 is exactly one second old and drops out
      {1050, false},  // 100..1000 are ten again
      {1100, true},   // 100 dropped; had 950 or 999 been recorded this would be refused
      {1150, false},  // 200..1100 are ten
      {1199, false},  // the refusal at 1150 does not lengthen the refusal
      {1200, true},   // accepted as soon as the oldest recorded call is one second old
  };
  ControlledClock clock;
  for (auto [at, accepted] : steps) EXPECT_EQ(clock.call_at(at), accepted) << "call at " << at << " ms";
}

TEST(RateLimitTest, InstantsLaterThanNowAreKept) {
  ControlledClock clock;
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(clock.call_at(5000));
  EXPECT_FALSE(clock.call_at(3000));  // a reading before the recorded ones: they stay
}

TEST(RateLimitTest, EachCommandHasItsOwnBudget) {
  ControlledClock clock;
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(clock.call_at(i, "get_session"));
  EXPECT_FALSE(clock.call_at(10, "get_session"));
  EXPECT_TRUE(clock.call_at(10, "sign_out"));
  auto refusal = [&](std::string_view cmd) { return check_rate_limit(clock.state, cmd).value_or(""); };
  for (int i = 0; i < 9; ++i) clock.call_at(20, "corvane_health_probe");
  EXPECT_EQ(refusal("corvane_health_probe"), "");
  EXPECT_EQ(refusal("corvane_health_probe"), "rate-limited: max 10 calls/sec for `corvane_health_probe`");
}

TEST(RateLimitTest, ConcurrentCallersShareTheTenCalls) {
  ControlledClock clock;  // frozen: every call falls into the same second
  std::atomic<int> accepted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        if (!check_rate_limit(clock.state, "fetch_text")) ++accepted;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(accepted.load(), 10);
  EXPECT_EQ(clock.state.calls.at("fetch_text").size(), 10u);
}

}  // namespace
}  // namespace corvane
