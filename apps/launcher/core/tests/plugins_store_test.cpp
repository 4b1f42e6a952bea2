/*
 * Drives the store plug-in through call_plugin against a fake app and a temporary XDG root, then
 * checks both the answers and the JSON files under the program's data folder. store_relative_path
 * is checked on its own against a table of accepted and refused names. Replacing `plugin` with a
 * fresh make_store_plugin() acts as a restart: in-memory stores go away and only the files stay.
 * The later tests cover separate and nested stores, reload and save, corrupt files, bad arguments
 * and symlinks planted inside the data folder.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "build_config.h"
#include "plugin_call.h"
#include "shell/plugins/plugins.h"
#include "shell/plugins/store.h"

namespace corvane::shell::plugins {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::call_plugin;
using testing::read_text;

// Each test gets a fresh temporary XDG root, a fake app and a new store plug-in.
class StorePluginTest : public ::testing::Test {
 protected:
  testing::TempXdg xdg;
  testing::FakeApp app;
  std::unique_ptr<Plugin> plugin = make_store_plugin();
  // The folder where store files are expected: data/<application id> under the temporary root.
  fs::path folder() const { return xdg.root / "data" / std::string(build::kApplicationId); }

  // Expects the plug-in to claim the command, then returns the answer whether it succeeded or not,
  // so callers can check errors.
  testing::RecordingReply::Answer call(const std::string& cmd, json args) {
    auto r = call_plugin(*plugin, app, cmd, std::move(args));
    EXPECT_TRUE(r.handled) << cmd;
    return r.answer;
  }
  // On failure it returns the string "<error>", so the comparison that follows fails visibly
  // instead of reading a value from an error answer.
  json value(const std::string& cmd, json args) {
    auto a = call(cmd, std::move(args));
    EXPECT_TRUE(a.ok) << cmd << ": " << a.payload;
    return a.ok ? a.value() : json("<error>");
  }
};

// Accepted names are relative, use single slashes and have no "." or ".." component; a leading dot
// inside a name is fine. Empty, absolute, doubled-slash, trailing-slash and dot-component names
// are refused.
TEST(StorePath, Table) {
  struct Case {
    const char* path;
    const char* want;  // null: refused
  };
  const Case cases[] = {
      {"settings.json", "settings.json"}, {"a/b.json", "a/b.json"}, {".hidden.json", ".hidden.json"},
      {"", nullptr},       {"/etc/passwd", nullptr}, {"../x.json", nullptr}, {"a/../../x", nullptr},
      {"a//b", nullptr},   {"./a", nullptr},         {"a/", nullptr},        {"..", nullptr},
  };
  for (const auto& c : cases) {
    auto got = store_relative_path(c.path);
    if (c.want) {
      // gtest evaluates the streamed message only when the assertion fails, so error() is called
      // only on a refused path.
      ASSERT_TRUE(got.has_value()) << c.path << ": " << got.error();
      EXPECT_EQ(got->generic_string(), c.want);
    } else {
      EXPECT_FALSE(got.has_value()) << c.path;
    }
  }
  // Built with an explicit length of 3 so the embedded NUL stays in the string; such a name is
  // refused.
  EXPECT_FALSE(store_relative_path(std::string("a\0b", 3)).has_value());
}

TEST_F(StorePluginTest, ValuesAreKeptInTheFileAndSurviveARestart) {
  EXPECT_EQ(store_folder(), folder());
  // get_store answers null until the store has been loaded, and the path after that.
  EXPECT_EQ(value("get_store", {{"path", "s.json"}}), nullptr);
  EXPECT_EQ(value("load", {{"path", "s.json"}}), "s.json");
  EXPECT_EQ(value("get_store", {{"path", "s.json"}}), "s.json");
  EXPECT_FALSE(fs::exists(folder() / "s.json")) << "loading alone writes nothing";

  EXPECT_EQ(value("set", {{"path", "s.json"}, {"key", "b"}, {"value", {{"n", 1}}}}), nullptr);
  EXPECT_EQ(value("set", {{"path", "s.json"}, {"key", "a"}, {"value", "text"}}), nullptr);
  EXPECT_EQ(json::parse(read_text(folder() / "s.json")), (json{{"b", {{"n", 1}}}, {"a", "text"}}));
  // The store file must be owner read/write only, and its folder owner-only.
  EXPECT_EQ(fs::status(folder() / "s.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(folder()).permissions() & fs::perms::all, fs::perms::owner_all);

  EXPECT_EQ(value("get", {{"path", "s.json"}, {"key", "b"}}), (json{{"n", 1}}));
  EXPECT_EQ(value("get", {{"path", "s.json"}, {"key", "zz"}}), nullptr);
  EXPECT_EQ(value("has", {{"path", "s.json"}, {"key", "a"}}), true);
  EXPECT_EQ(value("keys", {{"path", "s.json"}}), (json{"b", "a"})) << "insertion order";
  EXPECT_EQ(value("values", {{"path", "s.json"}}), (json{{{"n", 1}}, "text"}));
  EXPECT_EQ(value("entries", {{"path", "s.json"}}), json::parse(R"([["b", {"n": 1}], ["a", "text"]])"));
  EXPECT_EQ(value("length", {{"path", "s.json"}}), 2);

  // A new process sees what the last one stored.
  plugin = make_store_plugin();
  // After the restart the value comes from the file written before it.
  EXPECT_EQ(value("get", {{"path", "s.json"}, {"key", "a"}}), "text");
  // delete answers whether the key was there, so a second delete of the same key gives false; the
  // file is rewritten without it.
  EXPECT_EQ(value("delete", {{"path", "s.json"}, {"key", "a"}}), true);
  EXPECT_EQ(value("delete", {{"path", "s.json"}, {"key", "a"}}), false);
  EXPECT_EQ(json::parse(read_text(folder() / "s.json")), (json{{"b", {{"n", 1}}}}));
  // clear leaves an empty object both in memory and in the file.
  EXPECT_EQ(value("clear", {{"path", "s.json"}}), nullptr);
  EXPECT_EQ(json::parse(read_text(folder() / "s.json")), json::object());
  EXPECT_EQ(value("length", {{"path", "s.json"}}), 0);
}

// Each path is its own store, and a name with a folder part creates that subfolder under the data
// folder.
TEST_F(StorePluginTest, StoresAreSeparateAndNestedNamesMakeFolders) {
  value("set", {{"path", "one.json"}, {"key", "k"}, {"value", 1}});
  value("set", {{"path", "sub/two.json"}, {"key", "k"}, {"value", 2}});
  EXPECT_EQ(value("get", {{"path", "one.json"}, {"key", "k"}}), 1);
  EXPECT_EQ(value("get", {{"path", "sub/two.json"}, {"key", "k"}}), 2);
  EXPECT_TRUE(fs::is_regular_file(folder() / "sub/two.json"));
}

// The store keeps its in-memory copy until reload, and save writes that copy even after the file
// was deleted.
TEST_F(StorePluginTest, ReloadReadsTheFileAgainAndSaveWritesIt) {
  value("set", {{"path", "s.json"}, {"key", "k"}, {"value", 1}});
  std::ofstream(folder() / "s.json") << R"({"k": 5, "x": true})";
  EXPECT_EQ(value("get", {{"path", "s.json"}, {"key", "k"}}), 1) << "no reread without reload";
  EXPECT_EQ(value("reload", {{"path", "s.json"}}), nullptr);
  EXPECT_EQ(value("get", {{"path", "s.json"}, {"key", "k"}}), 5);
  fs::remove(folder() / "s.json");
  EXPECT_EQ(value("save", {{"path", "s.json"}}), nullptr);
  // x is written too, because it came into memory through the reload.
  EXPECT_EQ(json::parse(read_text(folder() / "s.json")), (json{{"k", 5}, {"x", true}}));
}

// A file that does not hold a JSON object fails load, get and set alike, and is never overwritten.
TEST_F(StorePluginTest, ACorruptFileIsReportedAndLeftAlone) {
  fs::create_directories(folder());
  std::ofstream(folder() / "bad.json") << "{not json";
  for (const char* cmd : {"load", "get", "set"}) {
    // key and value are always given, so only the file content can cause the failure.
    auto a = call(cmd, {{"path", "bad.json"}, {"key", "k"}, {"value", 1}});
    EXPECT_FALSE(a.ok) << cmd;
    EXPECT_NE(a.payload.find("is not a JSON object"), std::string::npos) << a.payload;
  }
  EXPECT_EQ(read_text(folder() / "bad.json"), "{not json");
  // Valid JSON that is an array is refused as well.
  std::ofstream(folder() / "list.json") << "[1, 2]";
  EXPECT_FALSE(call("load", {{"path", "list.json"}}).ok);
}

// Each bad call fails with the exact error text shown. Afterwards no store file exists, neither
// inside the data folder nor where the bad paths point.
TEST_F(StorePluginTest, BadArgumentsChangeNothing) {
  struct Case {
    const char* cmd;
    json args;
    const char* error;
  };
  const Case cases[] = {
      {"load", json::object(), "invalid args `path` for command `load`: expected a string"},
      {"load", {{"path", 3}}, "invalid args `path` for command `load`: expected a string"},
      {"set", {{"path", "../escape.json"}, {"key", "k"}, {"value", 1}},
       "invalid args `path` for command `set`: the store path has an invalid component `..`"},
      {"set", {{"path", "/tmp/abs.json"}, {"key", "k"}, {"value", 1}},
       "invalid args `path` for command `set`: the store path must be relative to the program's data folder"},
      {"set", {{"path", "s.json"}, {"value", 1}}, "invalid args `key` for command `set`: expected a string"},
      {"set", {{"path", "s.json"}, {"key", 1}, {"value", 1}}, "invalid args `key` for command `set`: expected a string"},
      {"set", {{"path", "s.json"}, {"key", "k"}}, "invalid args `value` for command `set`: missing field `value`"},
      {"get", {{"path", "s.json"}}, "invalid args `key` for command `get`: expected a string"},
  };
  for (const auto& c : cases) {
    auto a = call(c.cmd, c.args);
    EXPECT_FALSE(a.ok) << c.cmd << " " << c.args.dump();
    EXPECT_EQ(a.payload, c.error);
  }
  EXPECT_FALSE(fs::exists(folder() / "s.json"));
  // Where "../escape.json" would land had the path been followed.
  EXPECT_FALSE(fs::exists(xdg.root / "data/escape.json"));
  EXPECT_FALSE(fs::exists("/tmp/abs.json"));
  // The store plug-in does not claim commands that are not its own.
  EXPECT_FALSE(call_plugin(*plugin, app, "hostname").handled);
}

// Directory links anywhere along a store path, as the first component or below a real folder, make
// set fail and load fail. Nothing is written or created at the link target.
TEST_F(StorePluginTest, LinksPlantedInTheDataFolderLeadNowhere) {
  // Somewhere outside the data folder that a planted link points at.
  const fs::path elsewhere = xdg.root / "elsewhere";
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere / "s.json") << R"({"planted": true})";
  fs::create_directories(folder());
  fs::create_directory_symlink(elsewhere, folder() / "linkdir");
  fs::create_directories(folder() / "real");
  fs::create_directory_symlink(elsewhere, folder() / "real" / "inner");

  for (const char* path : {"linkdir/s.json", "linkdir/new/s.json", "real/inner/s.json"}) {
    SCOPED_TRACE(path);
    auto set = call("set", {{"path", path}, {"key", "k"}, {"value", "escaped"}});
    EXPECT_FALSE(set.ok);
    EXPECT_NE(set.payload.find("cannot open the store folder"), std::string::npos) << set.payload;
    // Reads do not follow it either.
    plugin = make_store_plugin();
    auto load = call("load", {{"path", path}});
    EXPECT_FALSE(load.ok) << load.payload;
  }
  EXPECT_EQ(read_text(elsewhere / "s.json"), R"({"planted": true})");
  EXPECT_FALSE(fs::exists(elsewhere / "new"));
  // The link target still holds only its one planted file.
  EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator{}), 1);

  // A link in place of the store file itself is no store file: neither read
  // nor written through, dangling or not.
  fs::create_symlink(elsewhere / "s.json", folder() / "file-link.json");
  // A link whose target does not exist, which a write through it would have created.
  fs::create_symlink(elsewhere / "absent.json", folder() / "dangling.json");
  // Store files that are links are refused by set whether or not they dangle, with "is not a
  // regular file".
  for (const char* path : {"file-link.json", "dangling.json"}) {
    plugin = make_store_plugin();
    auto set = call("set", {{"path", path}, {"key", "k"}, {"value", 1}});
    EXPECT_FALSE(set.ok) << path;
    EXPECT_NE(set.payload.find("is not a regular file"), std::string::npos) << set.payload;
  }
  EXPECT_FALSE(fs::exists(elsewhere / "absent.json"));
  EXPECT_EQ(read_text(elsewhere / "s.json"), R"({"planted": true})");

  // Real folders inside are walked as before.
  EXPECT_TRUE(call("set", {{"path", "real/nested/s.json"}, {"key", "k"}, {"value", 2}}).ok);
  // Real nested folders still work: the value is written and read back after a restart.
  plugin = make_store_plugin();
  EXPECT_EQ(value("get", {{"path", "real/nested/s.json"}, {"key", "k"}}), 2);
}

}  // namespace
}  // namespace corvane::shell::plugins
