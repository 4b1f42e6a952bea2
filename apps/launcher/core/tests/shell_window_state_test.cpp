// The window-state file's reading and writing (the GTK side is a platform test).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "shell/plugins/window_state.h"

namespace corvane::shell::plugins {
namespace {

TEST(WindowStateFile, RoundTripsEveryKindOfState) {
  WindowStates states;
  // The braces set all eight fields in declaration order. The second record sets only width and
  // height and leaves position and flags at their defaults, so the round trip covers fields both
  // present and absent.
  states["main"] = {1100, 750, 40, 30, true, false, false, true};
  WindowStateRecord placed_by_system;
  placed_by_system.width = 1280;
  placed_by_system.height = 800;
  states["other"] = placed_by_system;
  EXPECT_EQ(parse_window_states(write_window_states(states)), states);
}

// An entry is kept only if width and height are positive integers within range. A bad entry is
// dropped while the good ones beside it stay, as the last case's count of 1 shows.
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
  // Not restored afterwards, so later tests in the process see this value.
  setenv("XDG_CONFIG_HOME", "/x/config", 1);
  EXPECT_EQ(window_state_file().filename(), ".window-state.json");
  // The file sits in an application folder directly under XDG_CONFIG_HOME.
  EXPECT_EQ(window_state_file().parent_path().parent_path(), "/x/config");
}

// Reads the whole file in binary mode, so the comparison is byte for byte.
std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Links planted at the temporary name, at the file's own name or in place of
// the folder never lead the write (or its mode change) to another file.
TEST(WindowStateFile, APlantedLinkIsNeverWrittenThrough) {
  namespace fs = std::filesystem;
  // victim and victim_dir (mode 0755) are what a planted link points at. After each case, both
  // must be unchanged and the folder empty.
  char tmpl[] = "/tmp/corvane-wstate-XXXXXX";
  const fs::path root = mkdtemp(tmpl);
  const fs::path victim = root / "victim.txt";
  const fs::path victim_dir = root / "victim-dir";
  fs::create_directories(victim_dir);
  fs::permissions(victim_dir, fs::perms(0755));
  const fs::path folder = root / "config" / "app";
  const fs::path file = folder / ".window-state.json";
  const std::string text = "{\"main\": {}}\n";
  struct Case {
    const char* what;
    std::function<void()> plant;
    bool written;
  };
  // written is the expected return value. Links at the temporary name or at the file name are
  // replaced by a real file; a link standing in for the folder makes the write fail.
  const Case cases[] = {
      {"link at the old temporary name", [&] { fs::create_directories(folder);
                                               fs::create_symlink(victim, file.string() + ".tmp"); }, true},
      {"link at the file's name", [&] { fs::create_directories(folder); fs::create_symlink(victim, file); }, true},
      {"link in place of the folder", [&] { fs::create_directories(folder.parent_path());
                                            fs::create_symlink(victim_dir, folder); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The config tree is removed and victim rewritten before each case, so no case sees another's
    // leftovers.
    fs::remove_all(root / "config");
    { std::ofstream(victim) << "keep me"; }
    c.plant();
    EXPECT_EQ(write_window_state_file(file, text), c.written);
    EXPECT_EQ(read_text(victim), "keep me");
    EXPECT_EQ(fs::status(victim_dir).permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_TRUE(fs::is_empty(victim_dir));
    if (c.written) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
      EXPECT_EQ(read_text(file), text);
      // The folder that holds the file ends up owner-only, 0700.
      EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    }
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace corvane::shell::plugins
