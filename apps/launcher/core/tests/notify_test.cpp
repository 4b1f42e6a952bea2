// The update notification's texts, and the command that never fails.
#include "src/app/notify.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "fakes/fake_app.h"
#include "src/app/commands.h"

namespace corvane {
namespace {

TEST(NotifyTest, TextsInsertProductAndVersionAsTheyAre) {
  struct Case {
    UpdateNotification request;
    const char* title;
    const char* body;
  };
  const Case cases[] = {
      {{"Brisel", "2.4.0"}, "Brisel update available", "Version 2.4.0 is ready to install."},
      {{"", ""}, " update available", "Version  is ready to install."},
      {{" Sorrin ", "<b>3</b> & up"}, " Sorrin  update available", "Version <b>3</b> & up is ready to install."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(update_notification_title(c.request), c.title);
    EXPECT_EQ(update_notification_body(c.request), c.body);
  }
}

TEST(NotifyTest, AnswersNullWhenNoNotificationServiceIsReachable) {
  // A session bus that does not exist: the notification cannot be shown.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvane-test-bus", 1);
  testing::FakeApp app;
  for (int i = 0; i < 11; ++i) EXPECT_TRUE(notify_update_available(app, "Brisel", "2.4.0"));
}

}  // namespace
}  // namespace corvane
