/*
 * Checks the exact JSON text written for each auth status and session view, the session cache's
 * replace and clear behaviour, the events sent on status and session changes, and the main-window
 * lookup. Expected JSON is compared as whole strings, so member order, escaping and compactness
 * are all part of what is checked.
 */
#include "src/account/auth_state.h"

#include <gtest/gtest.h>

#include "fakes/fake_app.h"

namespace corvane {
namespace {

TEST(CloudAuthStatusJson, EveryVariantIsOneCompactObjectTagFirst) {
  struct Case {
    CloudAuthStatus status;
    const char* json;
  } cases[] = {
      {CloudAuthStatus::disconnected(), R"({"type":"Disconnected"})"},
      {CloudAuthStatus{CloudAuthStatus::Connecting{}}, R"({"type":"Connecting"})"},
      {CloudAuthStatus::connected("a@b.c", "relay", 1700000000),
       R"({"type":"Connected","email":"a@b.c","provider":"relay","expires_at":1700000000})"},
      {CloudAuthStatus::connected("q\"uo\\te", "", -5),
       R"({"type":"Connected","email":"q\"uo\\te","provider":"","expires_at":-5})"},
      {CloudAuthStatus::connected("", "relay", INT64_MIN),
       R"({"type":"Connected","email":"","provider":"relay","expires_at":-9223372036854775808})"},
      {CloudAuthStatus::error("Session expired \u2014 sign in again"),
       "{\"type\":\"Error\",\"message\":\"Session expired \u2014 sign in again\"}"},
      {CloudAuthStatus::error("line\nbreak"), R"({"type":"Error","message":"line\nbreak"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_cloud_auth_status(c.status), c.json);
}

// The user object is nested after access_token and expires_at. Its members must stay in the order
// id, email, email_verified, created_at, which is not alphabetical, so the dump of
// session_view_json has to keep insertion order.
TEST(SessionViewJson, MembersInOrderWithEmptyTextsAndBooleans) {
  SessionView v{"tok\"en", -1, {"", "", false, ""}};
  EXPECT_EQ(write_session_view(v),
            R"({"access_token":"tok\"en","expires_at":-1,"user":{"id":"","email":"","email_verified":false,"created_at":""}})");
  v.user = {"u1", "a@b.c", true, "2024-01-01"};
  EXPECT_EQ(write_session_view(v),
            R"({"access_token":"tok\"en","expires_at":-1,"user":{"id":"u1","email":"a@b.c","email_verified":true,"created_at":"2024-01-01"}})");
  // The value the commands answer with keeps the written order.
  EXPECT_EQ(session_view_json(v).dump(), write_session_view(v));
}

// A fresh SessionState yields no copy, a second set_session replaces the first view rather than
// adding to it, and clear_session returns to empty.
TEST(SessionCache, SetReplacesAndClearEmpties) {
  SessionState s;
  EXPECT_FALSE(s.copy());
  set_session(s, SessionView{"a", 1, {}});
  set_session(s, SessionView{"b", 2, {}});
  ASSERT_TRUE(s.copy());
  EXPECT_EQ(s.copy()->access_token, "b");
  clear_session(s);
  EXPECT_FALSE(s.copy());
}

// Each call emits one event in call order, so four calls give four events. Status events carry the
// status JSON, checked as text on the first and as a parsed payload on the third. Session events
// carry a null payload, and the stored status is the last one set.
TEST(AuthEvents, PayloadsAndStatusReplacement) {
  testing::FakeApp app;
  // set_auth_status updates this managed AuthState, which app.state<AuthState>() reads back below.
  app.states().manage(std::make_shared<AuthState>());
  set_auth_status(app, CloudAuthStatus::connected("a@b.c", "relay", 9));
  emit_session_changed(app);
  set_auth_status(app, CloudAuthStatus::disconnected());
  emit_session_changed(app);

  EXPECT_EQ(app.state<AuthState>().current(), CloudAuthStatus::disconnected());
  auto events = app.events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].name, "cloud-auth-changed");
  EXPECT_EQ(events[0].text, R"({"type":"Connected","email":"a@b.c","provider":"relay","expires_at":9})");
  EXPECT_EQ(events[2].payload, nlohmann::json::parse(R"({"type":"Disconnected"})"));
  for (int i : {1, 3}) {
    EXPECT_EQ(events[i].name, "session-changed");
    EXPECT_TRUE(events[i].payload.is_null());
  }
}

// main_window returns the fake app's main window while one exists and nullptr once has_main is
// false.
TEST(MainWindow, FoundOrNull) {
  testing::FakeApp app;
  EXPECT_EQ(main_window(app), app.main);
  app.has_main = false;
  EXPECT_EQ(main_window(app), nullptr);
}

}  // namespace
}  // namespace corvane
