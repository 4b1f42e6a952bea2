// When the web process dies: reload, but give up on a page that keeps dying.
#include <gtest/gtest.h>

#include "shell/page_recovery.h"

namespace corvane::shell {
namespace {

using std::chrono::seconds;
using Action = PageRecovery::Action;

TEST(PageRecovery, ReloadsUntilThePageDiesTooOftenInAShortTime) {
  PageRecovery r(3, seconds(60));
  const auto t0 = PageRecovery::Clock::now();
  EXPECT_EQ(r.web_process_died(t0), Action::Reload);
  EXPECT_EQ(r.web_process_died(t0 + seconds(1)), Action::Reload);
  EXPECT_EQ(r.web_process_died(t0 + seconds(2)), Action::Reload);
  EXPECT_FALSE(r.given_up());
  EXPECT_EQ(r.web_process_died(t0 + seconds(3)), Action::GiveUp);
  EXPECT_TRUE(r.given_up());

  // Showing the window again starts afresh, with a reload.
  EXPECT_TRUE(r.revive());
  EXPECT_FALSE(r.given_up());
  EXPECT_FALSE(r.revive());  // nothing to revive twice
  EXPECT_EQ(r.web_process_died(t0 + seconds(4)), Action::Reload);
}

TEST(PageRecovery, DeathsFarApartAreEachReloaded) {
  PageRecovery r(3, seconds(60));
  auto t = PageRecovery::Clock::now();
  for (int i = 0; i < 20; ++i, t += seconds(30)) EXPECT_EQ(r.web_process_died(t), Action::Reload) << i;
  EXPECT_FALSE(r.revive());
}

}  // namespace
}  // namespace corvane::shell
