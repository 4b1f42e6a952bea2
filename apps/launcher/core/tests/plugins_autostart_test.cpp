/*
 * Tests for the autostart plug-in: how a program path is quoted into an Exec line, and how the
 * enable, disable and is_enabled commands write, remove and detect a desktop entry under the XDG
 * config folder. Each plug-in test first makes a TempXdg, so HOME and XDG_CONFIG_HOME point at a
 * fresh temporary tree before autostart_file_path() or the plug-in reads them. The plug-in is
 * driven through call_plugin, which reports whether the command was handled and what reply was
 * recorded.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "build_config.h"
#include "plugin_call.h"
#include "shell/plugins/autostart.h"
#include "shell/plugins/plugins.h"

namespace corvane::shell::plugins {
namespace {

namespace fs = std::filesystem;
using testing::call_plugin;
using testing::read_text;

// Each case pairs a raw path with the Exec value it should become. The path always comes back
// inside double quotes, and a space is kept as it is. Going by the raw-string expectations, $,
// backtick and double quote each get two backslashes in front, a backslash becomes four, and % is
// doubled.
TEST(AutostartEntry, ExecQuoting) {
  struct Case {
    const char* path;
    const char* exec;
  };
  const Case cases[] = {
      {"/usr/bin/corvane-launcher", R"("/usr/bin/corvane-launcher")"},
      {"/opt/My Apps/corvane", R"("/opt/My Apps/corvane")"},
      {"/x/$HOME/`id`/\"q\"", R"("/x/\\$HOME/\\`id\\`/\\"q\\"")"},
      {"/x/back\\slash", R"("/x/back\\\\slash")"},
      {"/x/100%", R"("/x/100%%")"},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_exec_quote(c.path), c.exec) << c.path;
}

// Walks one entry through its life: off, enabled with exact file text and mode, enabled again,
// disabled, then disabled again. A command the plug-in does not know is reported as unhandled
// rather than answered with an error.
TEST(AutostartPlugin, EnableWritesTheEntryAndDisableRemovesIt) {
  testing::TempXdg xdg;
  testing::FakeApp app;
  auto plugin = make_autostart_plugin("/usr/bin/corvane-launcher");
  // The expected path is built on its own from the temp root, so a wrong lookup of XDG_CONFIG_HOME
  // shows up as a mismatch.
  const fs::path file = xdg.root / "config/autostart" / (std::string(build::kApplicationId) + ".desktop");
  EXPECT_EQ(autostart_file_path(), file);

  // Payloads are JSON text, so a boolean reply reads "false" and a reply with no value reads
  // "null".
  EXPECT_EQ(call_plugin(*plugin, app, "is_enabled").answer.payload, "false");
  auto enabled = call_plugin(*plugin, app, "enable");
  ASSERT_TRUE(enabled.answer.ok) << enabled.answer.payload;
  EXPECT_EQ(enabled.answer.payload, "null");
  EXPECT_EQ(read_text(file),
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Corvane\nComment=Corvane launcher\n"
            "Exec=\"/usr/bin/corvane-launcher\"\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
  // Masking with perms::all drops the file-type and special bits, so only rw-r--r-- is compared.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(call_plugin(*plugin, app, "is_enabled").answer.payload, "true");
  EXPECT_TRUE(call_plugin(*plugin, app, "enable").answer.ok) << "enabling twice keeps one entry";

  EXPECT_EQ(call_plugin(*plugin, app, "disable").answer.payload, "null");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(call_plugin(*plugin, app, "is_enabled").answer.payload, "false");
  EXPECT_TRUE(call_plugin(*plugin, app, "disable").answer.ok) << "disabling when off is fine";
  EXPECT_FALSE(call_plugin(*plugin, app, "register").handled);
}

// XDG_CONFIG_HOME counts only when it is absolute. A relative value is ignored and the path falls
// back to $HOME/.config, which here is the temp home.
TEST(AutostartPlugin, RelativeXdgConfigHomeFallsBackToHome) {
  testing::TempXdg xdg;
  ::setenv("XDG_CONFIG_HOME", "relative/dir", 1);
  EXPECT_EQ(autostart_file_path(),
            xdg.root / "home/.config/autostart" / (std::string(build::kApplicationId) + ".desktop"));
}

// A symbolic link at the entry path is not taken as an entry. is_enabled answers false, disable
// unlinks it and leaves the file it points at alone, and enable puts a regular file in its place.
TEST(AutostartPlugin, DisableRemovesALinkNotItsTarget) {
  testing::TempXdg xdg;
  testing::FakeApp app;
  auto plugin = make_autostart_plugin("/usr/bin/corvane-launcher");
  const fs::path target = xdg.root / "precious";
  std::ofstream(target) << "keep";
  fs::create_directories(autostart_file_path().parent_path());
  fs::create_symlink(target, autostart_file_path());
  EXPECT_EQ(call_plugin(*plugin, app, "is_enabled").answer.payload, "false") << "a link is not our entry";
  EXPECT_TRUE(call_plugin(*plugin, app, "disable").answer.ok);
  // symlink_status looks at the link itself. Plain exists() would follow it to the target, which
  // is still there, and give true.
  EXPECT_FALSE(fs::exists(fs::symlink_status(autostart_file_path())));
  EXPECT_EQ(read_text(target), "keep");
  // enabling replaces a link by a file of our own instead of writing through it
  fs::create_symlink(target, autostart_file_path());
  EXPECT_TRUE(call_plugin(*plugin, app, "enable").answer.ok);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(autostart_file_path())));
  EXPECT_EQ(read_text(target), "keep");
}

// A regular file where the autostart folder should be makes folder creation fail. enable must then
// answer with an error whose text contains "autostart".
TEST(AutostartPlugin, FolderThatCannotBeMadeIsAnError) {
  testing::TempXdg xdg;
  testing::FakeApp app;
  fs::create_directories(xdg.root / "config");
  std::ofstream(xdg.root / "config/autostart") << "a file where the folder should be";
  auto r = call_plugin(*make_autostart_plugin("/bin/true"), app, "enable");
  EXPECT_FALSE(r.answer.ok);
  EXPECT_NE(r.answer.payload.find("autostart"), std::string::npos) << r.answer.payload;
}

}  // namespace
}  // namespace corvane::shell::plugins
