/*
 * Tests the permission table that gates plug-in commands: its manifests, the command grants
 * resolved from default sets, the check that answers a call with an optional refusal text, and the
 * glob matcher used for window names. Most tests share one table, built on first use through
 * table(), while one test calls resolve_grants directly with made-up set names. Grants are keyed
 * by the full command name, "plugin:<plugin>|<command>", and each grant carries an execution
 * context, window patterns and webview patterns. The shape test pins these to Local, "main" and
 * none.
 */
#include "src/config/permissions.h"

#include <gtest/gtest.h>

#include <set>

namespace corvane::permissions {
namespace {

// A function-local static is built on the first call only, and every later test reuses it.
const PermissionTable& table() {
  static const PermissionTable t = build_permission_table();
  return t;
}

// Adds up the grant lists of all keys. For example, 142 keys, of which 9 hold two grants and the
// rest hold one, give 151.
std::size_t grant_count(const CommandGrantTable& g) {
  std::size_t n = 0;
  for (const auto& [k, v] : g) n += v.size();
  return n;
}

TEST(PermissionManifests, SeventeenInOrderWithAllowAndDenyPerCommand) {
  const auto& ms = table().manifests;
  std::vector<std::string> prefixes;
  std::size_t total = 0;
  for (const auto& m : ms) {
    prefixes.push_back(m.prefix);
    total += m.permissions.size();
    EXPECT_EQ(m.default_set.identifier, "default");
    EXPECT_TRUE(m.default_set.description.empty());
    for (const auto& [id, p] : m.permissions) {
      EXPECT_EQ(id, p.identifier);
      // exactly one command, allowed xor denied
      EXPECT_EQ(p.allow.size() + p.deny.size(), 1u) << m.prefix << ":" << id;
      // Takes the single command from whichever list holds it.
      const std::string& cmd = p.allow.empty() ? p.deny[0] : p.allow[0];
      std::string dashed = cmd;
      // Identifiers use dashes where command names use underscores, so the command is_enabled
      // gives allow-is-enabled.
      std::replace(dashed.begin(), dashed.end(), '_', '-');
      // The dialog manifest's ask and confirm permissions are the exception: they point at the
      // message command instead of a command of their own name.
      if (m.prefix == "dialog" && (id.ends_with("-ask") || id.ends_with("-confirm"))) {
        EXPECT_EQ(cmd, "message");
      } else {
        EXPECT_EQ(id, (p.allow.empty() ? "deny-" : "allow-") + dashed);
      }
    }
    // every default-set entry names a real permission or another manifest's set
    for (const auto& e : m.default_set.permissions) {
      // Entries with a colon refer to another manifest's set and are not checked here. Plain
      // entries must be permissions of this manifest.
      if (e.find(':') == std::string::npos) {
        EXPECT_TRUE(m.permissions.contains(e)) << m.prefix << ":" << e;
      }
    }
  }
  EXPECT_EQ(prefixes, (std::vector<std::string>{"autostart", "core", "core:app", "core:event", "core:image",
                                                "core:menu", "core:path", "core:resources", "core:tray",
                                                "core:webview", "core:window", "deep-link", "dialog",
                                                "notification", "os", "store", "window-state"}));
  EXPECT_EQ(total, 438u);
  // Index 10 is core:window in the prefix order checked above. Each command has both an allow and
  // a deny permission, hence twice 79.
  EXPECT_EQ(ms[10].permissions.size(), 2u * 79) << "core:window has 79 commands";
  EXPECT_TRUE(ms[12].permissions.contains("allow-ask") && ms[12].permissions.contains("deny-confirm"));
}

TEST(CommandGrants, Shape) {
  const auto& g = table().grants;
  EXPECT_EQ(g.size(), 142u);
  EXPECT_EQ(grant_count(g), 151u);
  std::set<std::string> doubled;
  for (const auto& [key, grants] : g) {
    ASSERT_FALSE(grants.empty());
    if (grants.size() == 2) doubled.insert(key);
    EXPECT_LE(grants.size(), 2u) << key;
    for (const auto& grant : grants) {
      EXPECT_EQ(grant.context, ExecutionContext::Local);
      EXPECT_EQ(grant.windows, std::vector<std::string>{"main"});
      EXPECT_TRUE(grant.webviews.empty());
    }
  }
  // These nine keys are the only ones with two grants, which accounts for the gap between 142 keys
  // and 151 grants.
  EXPECT_EQ(doubled, (std::set<std::string>{
                         "plugin:autostart|disable", "plugin:autostart|enable", "plugin:autostart|is_enabled",
                         "plugin:dialog|open", "plugin:dialog|save", "plugin:notification|is_permission_granted",
                         "plugin:notification|notify", "plugin:notification|request_permission",
                         "plugin:window|is_maximized"}));

  std::map<std::string, int> per_plugin;
  // Every key starts with the seven characters "plugin:". For "plugin:deep-link|get_current" the
  // '|' is at index 16, so the length is 9 and the result is "deep-link". The expected counts add
  // up to the 142 keys.
  for (const auto& [key, grants] : g) per_plugin[key.substr(7, key.find('|') - 7)]++;
  EXPECT_EQ(per_plugin, (std::map<std::string, int>{{"app", 8}, {"autostart", 3}, {"deep-link", 1}, {"dialog", 3},
                                                    {"event", 4}, {"image", 5}, {"menu", 22}, {"notification", 17},
                                                    {"os", 7}, {"path", 8}, {"resources", 1}, {"store", 14},
                                                    {"tray", 12}, {"webview", 4}, {"window", 33}}));
  for (const char* key : {"plugin:app|shell_version", "plugin:webview|internal_toggle_devtools",
                          "plugin:window|internal_toggle_maximize", "plugin:window|start_dragging",
                          "plugin:deep-link|get_current", "plugin:store|get_store"})
    EXPECT_TRUE(g.contains(key)) << key;
  // A name absent from the grants is refused by check_plugin_command, even from main.
  for (const char* key : {"plugin:window|hide", "plugin:window|show", "plugin:window|destroy",
                          "plugin:webview|print", "plugin:app|exit", "plugin:deep-link|register"})
    EXPECT_FALSE(g.contains(key)) << key;
}

TEST(CommandGrants, DefaultSetsReferencingUnknownSetsGrantNothing) {
  // The result of 28 keys comes from core:window's default set alone. The other three references
  // add nothing and raise no error.
  auto g = resolve_grants(permission_manifests(), {"nope:default", "os:allow-nothing", "os", "core:window:default"});
  EXPECT_EQ(g.size(), 28u);  // only core:window's default set resolves
}

TEST(PermissionCheck, Table) {
  struct Case {
    std::string name;
    CallOrigin origin;
    bool allowed;
  };
  // With the second field false, every command is refused; the remote-page test checks this for
  // all granted keys.
  const CallOrigin main{"main", true};
  // Window labels must match the grant's "main" pattern as a whole, so "mainx" and "" are refused.
  // Names with no command after the plug-in are refused too.
  const Case cases[] = {
      {"plugin:window|start_dragging", main, true},
      {"plugin:window|start_dragging", {"other", true}, false},
      {"plugin:window|start_dragging", {"mainx", true}, false},
      {"plugin:window|start_dragging", {"", true}, false},
      {"plugin:window|minimize", main, true},
      {"plugin:window|close", main, true},
      {"plugin:os|platform", main, true},
      {"plugin:os|hostname", main, false},
      {"plugin:window-state|filename", main, false},
      {"plugin:window-state|restore_state", main, false},
      {"plugin:window-state|save_window_state", main, false},
      {"plugin:dialog|message", main, true},
      {"plugin:dialog|ask", main, false},
      {"plugin:dialog|confirm", main, false},
      {"plugin:event|listen", main, true},
      {"plugin:event|listen", {"main", false}, false},
      {"plugin:nothing|at_all", main, false},
      {"plugin:window", main, false},
      {"plugin:window|", main, false},
      {"get_session", main, false},  // never a plug-in command; the shell does not route it here
  };
  for (const auto& c : cases) {
    auto refusal = check_plugin_command(table(), c.name, c.origin);
    EXPECT_EQ(!refusal.has_value(), c.allowed) << c.name << " from " << c.origin.window_label;
    if (refusal) {
      // Every refusal names the command it refused.
      EXPECT_NE(refusal->find(c.name), std::string::npos) << *refusal;
    }
  }
  EXPECT_EQ(*check_plugin_command(table(), "plugin:os|hostname", main), "command plugin:os|hostname not allowed");
  EXPECT_EQ(table().grants.at("plugin:dialog|message").size(), 1u);
}

TEST(PermissionCheck, RemotePageGetsNoPluginCommand) {
  for (const auto& [key, grants] : table().grants)
    EXPECT_TRUE(check_plugin_command(table(), key, {"main", false}).has_value()) << key;
}

TEST(PermissionCheck, ProgramCommandsAreNotPluginCommands) {
  // A bare "plugin" without the colon and a command part does not count.
  EXPECT_FALSE(is_plugin_command("get_session"));
  EXPECT_FALSE(is_plugin_command("plugin"));
  EXPECT_TRUE(is_plugin_command("plugin:window|close"));
}

TEST(GlobMatch, Table) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // '*' matches any run, including an empty one, and '?' matches exactly one character. Matching
  // is case-sensitive and covers the whole text, so "a*b*c" fails on "abbbd", which has no c.
  const Case cases[] = {
      {"main", "main", true},  {"main", "Main", false}, {"main", "main2", false}, {"main*", "main2", true},
      {"*", "", true},         {"m?in", "main", true},  {"*-x-*", "a-x-b", true}, {"a*b*c", "abbbd", false},
      {"", "", true},          {"", "a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

}  // namespace
}  // namespace corvane::permissions
