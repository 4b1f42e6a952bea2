// The window-state file's reading and writing (the GTK side is a platform test).
#include <gtest/gtest.h>

#include <cstdlib>

#include "shell/plugins/window_state.h"

namespace corvane::shell::plugins {
namespace {

TEST(WindowStateFile, RoundTripsEveryKindOfState) {
  WindowStates states;
  states["main"] = {1100, 750, 40, 30, true, false, false, true};
  WindowStateRecord placed_by_system;
  placed_by_system.width = 1280;
  placed_by_system.height = 800;
  states["other"] = placed_by_system;
  EXPECT_EQ(parse_window_states(write_window_states(states)), states);
}

TEST(WindowStateFile, MalformedTextAndEntriesAreSkipped) {
  struct Case {
    const char* text;
    std::size_t entries;
  } cases[] = {
      {"", 0},
      {"not json", 0},
      {"[]", 0},
      {R"({"main": 5})", 0},
      {R"({"main": {"height": 700}})", 0},
      {R"({"main": {"width": 0, "height": 700}})", 0},
      {R"({"main": {"width": -5, "height": 700}})", 0},
      {R"({"main": {"width": 1.5, "height": 700}})", 0},
      {R"({"main": {"width": 99999999999, "height": 700}})", 0},
      {R"({"main": {"width": 1024, "height": 700}, "bad": {"width": "1"}})", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_window_states(c.text).size(), c.entries) << c.text;
}

TEST(WindowStateFile, PartialEntriesKeepTheirDefaults) {
  auto s = parse_window_states(R"({"main": {"width": 1024, "height": 700, "x": 5, "visible": false}})");
  ASSERT_EQ(s.count("main"), 1u);
  const auto& r = s["main"];
  EXPECT_FALSE(r.x) << "a position needs both coordinates";
  EXPECT_FALSE(r.visible);
  EXPECT_FALSE(r.decorated) << "no decorations member: the window keeps its configuration";
  EXPECT_FALSE(r.maximized);
}

TEST(WindowStateFile, LivesInTheConfigurationFolder) {
  setenv("XDG_CONFIG_HOME", "/x/config", 1);
  EXPECT_EQ(window_state_file().filename(), ".window-state.json");
  EXPECT_EQ(window_state_file().parent_path().parent_path(), "/x/config");
}

}  // namespace
}  // namespace corvane::shell::plugins
