/*
 * Tests for the os plug-in and two core command plug-ins. They cover the fixed and uname-based
 * values of os_info, how a locale tag is derived from the locale environment variables, the app
 * plug-in's name, version and identifier answers, and the window plug-in's refusals when there is
 * no window or the label is bad. Env saves and clears the locale variables for the length of a
 * test and puts them back afterwards, so LocaleTable can set them freely.
 */
#include <gtest/gtest.h>

#include <sys/utsname.h>

#include "build_config.h"
#include "plugin_call.h"
#include "shell/plugins/os.h"
#include "shell/plugins/plugins.h"
#include "src/config/config.h"

namespace corvane::shell::plugins {
namespace {

using nlohmann::json;
using testing::call_plugin;

// Saves LC_ALL, LC_MESSAGES and LANG when built and then clears them. The destructor clears them
// again and restores only those that were set, so a variable that was absent before stays absent.
class Env {
 public:
  Env() {
    for (const char* n : kNames)
      if (const char* v = std::getenv(n)) saved_.emplace_back(n, v);
    for (const char* n : kNames) ::unsetenv(n);
  }
  ~Env() {
    for (const char* n : kNames) ::unsetenv(n);
    for (auto& [n, v] : saved_) ::setenv(n.c_str(), v.c_str(), 1);
  }
  static constexpr const char* kNames[] = {"LC_ALL", "LC_MESSAGES", "LANG"};

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

// arch and version must match the running kernel's uname machine and release fields, so they are
// compared against uname rather than fixed strings.
TEST(OsPlugin, Values) {
  utsname u{};
  ASSERT_EQ(uname(&u), 0);
  OsInfo i = os_info();
  EXPECT_EQ(i.platform, "linux");
  EXPECT_EQ(i.arch, u.machine);
  EXPECT_EQ(i.version, u.release);
  EXPECT_EQ(i.family, "unix");
  EXPECT_EQ(i.os_type, "linux");
  EXPECT_EQ(i.exe_extension, "");
  EXPECT_EQ(i.eol, "\n");

  testing::FakeApp app;
  auto p = make_os_plugin();
  // Each command must be handled and return the same value as the os_info field of the same name.
  const std::pair<const char*, json> cases[] = {{"platform", "linux"}, {"arch", u.machine}, {"family", "unix"},
                                                {"os_type", "linux"},  {"version", u.release}, {"exe_extension", ""}};
  for (const auto& [cmd, want] : cases) {
    auto r = call_plugin(*p, app, cmd);
    ASSERT_TRUE(r.handled) << cmd;
    EXPECT_EQ(r.answer.value(), want) << cmd;
  }
  EXPECT_FALSE(call_plugin(*p, app, "hostname").handled) << "never granted, never answered";
}

// LC_ALL wins over LC_MESSAGES, which wins over LANG, and an empty value is skipped, so "",
// "pt_BR", "en_US" gives pt-BR. The tag joins language and territory with a hyphen and drops the
// codeset or @modifier, so de_DE@euro gives de-DE. C, POSIX, C.UTF-8, text with a quote, or no
// variable at all give no locale.
TEST(OsPlugin, LocaleTable) {
  Env env;
  struct Case {
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {nullptr, nullptr, "en_US.UTF-8", "en-US"},
      {nullptr, nullptr, "de_DE@euro", "de-DE"},
      {"fr_FR.UTF-8", "de_DE", "en_US", "fr-FR"},
      {"", "pt_BR", "en_US", "pt-BR"},
      {nullptr, nullptr, "C", std::nullopt},
      {nullptr, nullptr, "POSIX", std::nullopt},
      {"C.UTF-8", nullptr, "en_US", std::nullopt},
      {nullptr, nullptr, "x\"y", std::nullopt},
      {nullptr, nullptr, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    // Each case starts with all three variables unset, so a value left by the case before cannot
    // win on precedence.
    for (const char* n : Env::kNames) ::unsetenv(n);
    if (c.lc_all) ::setenv("LC_ALL", c.lc_all, 1);
    if (c.lc_messages) ::setenv("LC_MESSAGES", c.lc_messages, 1);
    if (c.lang) ::setenv("LANG", c.lang, 1);
    EXPECT_EQ(locale_from_environment(), c.want) << (c.lang ? c.lang : "-");
  }
  ::setenv("LANG", "sv_SE.UTF-8", 1);
  testing::FakeApp app;
  EXPECT_EQ(call_plugin(*make_os_plugin(), app, "locale").answer.value(), "sv-SE");
  EXPECT_EQ(os_values(os_info())["locale"], "sv-SE");
}

// Name and version come from the package metadata in the configuration, so the expected strings
// follow that metadata. exit is not a command this plug-in handles.
TEST(CoreCommandPlugins, AppAnswers) {
  testing::FakeApp app;
  const auto package = corvane::config::package_metadata();
  auto p = make_app_commands_plugin(package.name, package.version_text);
  EXPECT_EQ(p->name(), "app");
  EXPECT_EQ(call_plugin(*p, app, "name").answer.value(), "Corvane");
  EXPECT_EQ(call_plugin(*p, app, "version").answer.value(), "0.2.0-beta.1");
  EXPECT_EQ(call_plugin(*p, app, "identifier").answer.value(), std::string(build::kApplicationId));
  EXPECT_FALSE(call_plugin(*p, app, "exit").handled);
}

// The FakeApp has no window, so minimize is handled but answers with a not-found error naming the
// label. A non-string label is refused with the argument-error text, and destroy is left
// unhandled.
TEST(CoreCommandPlugins, WindowCommandsWithoutAWindowAreRefused) {
  testing::FakeApp app;
  auto p = make_window_commands_plugin();
  EXPECT_EQ(p->name(), "window");
  auto r = call_plugin(*p, app, "minimize", {{"label", "main"}});
  ASSERT_TRUE(r.handled);
  EXPECT_FALSE(r.answer.ok);
  EXPECT_EQ(r.answer.payload, "window not found: main");
  EXPECT_EQ(call_plugin(*p, app, "is_maximized", {{"label", 5}}).answer.payload,
            "invalid args `label` for command `is_maximized`: expected a string");
  EXPECT_FALSE(call_plugin(*p, app, "destroy").handled);
}

}  // namespace
}  // namespace corvane::shell::plugins
