/*
 * Tests for the notification plug-in. They check how read_notification takes a title and body from
 * call arguments, the error text it sets when these are wrong, and how the plug-in answers
 * permission queries and refuses a bad notify call.
 */
#include <gtest/gtest.h>

#include "plugin_call.h"
#include "shell/plugins/notification.h"
#include "shell/plugins/plugins.h"

namespace corvane::shell::plugins {
namespace {

using nlohmann::json;
using testing::call_plugin;

// The fields may sit under an `options` object or at the top level, and a null or absent body
// becomes "". A missing title, a non-string body or a non-object `options` gives no result and
// sets `error` to the message shown.
TEST(NotificationPlugin, ReadsItsArgument) {
  struct Case {
    json args;
    std::optional<std::pair<std::string, std::string>> want;
    const char* error;
  };
  const Case cases[] = {
      {{{"options", {{"title", "T"}, {"body", "B"}}}}, std::pair{"T", "B"}, ""},
      {{{"title", "T"}}, std::pair{"T", ""}, ""},
      {{{"options", {{"title", "T"}, {"body", nullptr}}}}, std::pair{"T", ""}, ""},
      {{{"options", {{"body", "B"}}}}, std::nullopt, "invalid args `options` for command `notify`: `title` must be a string"},
      {{{"options", {{"title", "T"}, {"body", 3}}}}, std::nullopt,
       "invalid args `options` for command `notify`: `body` must be a string"},
      {{{"options", "text"}}, std::nullopt, "invalid args `options` for command `notify`: expected an object"},
  };
  for (const auto& c : cases) {
    std::string error;
    auto got = read_notification(c.args, error);
    if (c.want) {
      ASSERT_TRUE(got) << c.args.dump() << ": " << error;
      EXPECT_EQ(std::pair(got->title, got->body), *c.want);
    } else {
      EXPECT_FALSE(got) << c.args.dump();
      EXPECT_EQ(error, c.error);
    }
  }
}

// Permission is always reported as granted: is_permission_granted gives true and
// request_permission gives "granted". A notify with no title is handled but answers with an error,
// and an unknown command is left unhandled.
TEST(NotificationPlugin, PermissionIsGrantedAndBadCallsAreRefused) {
  testing::FakeApp app;
  auto p = make_notification_plugin();
  EXPECT_EQ(call_plugin(*p, app, "is_permission_granted").answer.value(), true);
  EXPECT_EQ(call_plugin(*p, app, "request_permission").answer.value(), "granted");
  auto bad = call_plugin(*p, app, "notify", {{"options", {{"body", "no title"}}}});
  EXPECT_FALSE(bad.answer.ok);
  EXPECT_FALSE(call_plugin(*p, app, "register_action_types").handled);
}

}  // namespace
}  // namespace corvane::shell::plugins
