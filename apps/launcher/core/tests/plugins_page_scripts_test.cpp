// The plug-ins' page scripts, run in node against a stand-in of the two page
// objects: each adds its member only when the page API object exists, as a
// read-only property, and its functions call the plug-in commands.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "node_harness.h"
#include "shell/plugins/plugins.h"
#include "src/config/config.h"

namespace corvane::shell::plugins {
namespace {

using nlohmann::json;

// Runs each case's page script twice in fresh node vm contexts. The first run gets a window with
// only an internals object whose invoke resolves null, and records what it adds. The second run
// adds the page API object and a recording invoke, which stores args as null when omitted. Only
// load and get_store resolve with args.path, so a store handle gets its path. The exercise runs
// only when the member exists, in a context holding just `api` and Promise. The case list comes
// from the file named by the first script argument.
constexpr const char* kHarness = R"JS(
import vm from 'node:vm';
import { readFileSync } from 'node:fs';
const cases = JSON.parse(readFileSync(process.argv[2], 'utf8'));
const out = [];
for (const c of cases) {
  const bareInternals = { invoke: () => Promise.resolve(null) };
  const bare = { __CORVANE_INTERNALS__: bareInternals };
  vm.runInNewContext(c.script, { window: bare, Object, Promise, String });
  const calls = [];
  const api = {};
  const internals = {
    invoke: (cmd, args) => {
      calls.push([cmd, args === undefined ? null : args]);
      return Promise.resolve(cmd === 'plugin:store|load' || cmd === 'plugin:store|get_store' ? args.path : null);
    },
  };
  const window = { __CORVANE__: api, __CORVANE_INTERNALS__: internals };
  vm.runInNewContext(c.script, { window, Object, Promise, String });
  const d = Object.getOwnPropertyDescriptor(api, c.member);
  let reassigned = false;
  if (d) { try { api[c.member] = 1; } catch {} reassigned = api[c.member] === 1; }
  if (d) await vm.runInNewContext('(async () => {' + c.exercise + '})()', { api, Promise });
  out.push({
    withoutApi: Object.keys(bare).filter((k) => k !== '__CORVANE_INTERNALS__'),
    bareInternals: Object.keys(bareInternals),
    present: !!d, writable: d ? d.writable : null, configurable: d ? d.configurable : null, reassigned,
    calls, internalsPlugins: internals.plugins ?? null,
  });
}
console.log(JSON.stringify(out));
)JS";

// One plug-in under test: the plug-in whose page_script() is run, the property it must add to the
// page API object, an async JS body that uses `api`, and the exact ordered [command, args] pairs
// that body must cause.
struct Case {
  std::unique_ptr<Plugin> plugin;
  std::string member;
  std::string exercise;
  json calls;
};

// All cases go to one node run; records come back in push order and are matched to cases by index.
TEST(PluginPageScripts, AddReadOnlyMembersThatCallTheirCommands) {
  std::vector<Case> cases;
  // Each autostart function sends its command with an empty args object, which the harness records
  // as {} rather than null.
  cases.push_back({make_autostart_plugin("/bin/true"), "autostart",
                   "await api.autostart.isEnabled(); await api.autostart.enable(); await api.autostart.disable();",
                   json::parse(R"([["plugin:autostart|is_enabled",{}],["plugin:autostart|enable",{}],
                                   ["plugin:autostart|disable",{}]])")});
  // getCurrent is the only deep-link function exercised, so it must make exactly one call.
  cases.push_back({make_deep_link_plugin(corvane::config::deep_link_schemes()), "deepLink", "await api.deepLink.getCurrent();",
                   json::parse(R"([["plugin:deep-link|get_current",{}]])")});
  // open passes its options under "options", and save with no argument still sends an empty
  // options object. message takes either a title string or an options object whose fields sit next
  // to "message".
  cases.push_back({make_dialog_plugin(), "dialog",
                   "await api.dialog.open({multiple: true}); await api.dialog.save(); "
                   "await api.dialog.message('Hi', 'Title'); await api.dialog.message('Oops', {kind: 'error'});",
                   json::parse(R"([["plugin:dialog|open",{"options":{"multiple":true}}],
                                   ["plugin:dialog|save",{"options":{}}],
                                   ["plugin:dialog|message",{"message":"Hi","title":"Title"}],
                                   ["plugin:dialog|message",{"message":"Oops","kind":"error"}]])")});
  // A bare string passed to sendNotification becomes the title of an options object.
  cases.push_back({make_notification_plugin(), "notification",
                   "await api.notification.isPermissionGranted(); await api.notification.requestPermission(); "
                   "await api.notification.sendNotification({title: 'T', body: 'B'}); "
                   "await api.notification.sendNotification('Just a title');",
                   json::parse(R"([["plugin:notification|is_permission_granted",{}],
                                   ["plugin:notification|request_permission",{}],
                                   ["plugin:notification|notify",{"options":{"title":"T","body":"B"}}],
                                   ["plugin:notification|notify",{"options":{"title":"Just a title"}}]])")});
  // platform, family, type and exeExtension answer synchronously and make no command call; locale
  // alone goes through invoke, so only one call is expected.
  cases.push_back({make_os_plugin(), "os",
                   "if (api.os.platform() !== 'linux' || api.os.family() !== 'unix' || api.os.type() !== 'linux' "
                   "|| api.os.exeExtension() !== '') throw new Error('values'); await api.os.locale();",
                   json::parse(R"([["plugin:os|locale",{}]])")});
  // Every handle method adds the store path to its args. JSON.stringify drops properties holding
  // undefined, so the expected "value":null shows the script itself sends null for set('u',
  // undefined).
  cases.push_back({make_store_plugin(), "store",
                   "const s = await api.store.load('a.json'); await s.set('k', 1); await s.get('k'); "
                   "await s.has('k'); await s.delete('k'); await s.keys(); await s.save(); "
                   "await s.set('u', undefined); const t = await api.store.getStore('a.json');"
                   "if (t.path !== 'a.json') throw new Error('handle');",
                   json::parse(R"([["plugin:store|load",{"path":"a.json"}],
                                   ["plugin:store|set",{"key":"k","value":1,"path":"a.json"}],
                                   ["plugin:store|get",{"key":"k","path":"a.json"}],
                                   ["plugin:store|has",{"key":"k","path":"a.json"}],
                                   ["plugin:store|delete",{"key":"k","path":"a.json"}],
                                   ["plugin:store|keys",{"path":"a.json"}],
                                   ["plugin:store|save",{"path":"a.json"}],
                                   ["plugin:store|set",{"key":"u","value":null,"path":"a.json"}],
                                   ["plugin:store|get_store",{"path":"a.json"}]])")});

  // Each record is the script text, the member name and the exercise body.
  json input = json::array();
  for (const auto& c : cases) input.push_back({{"script", c.plugin->page_script()}, {"member", c.member},
                                                {"exercise", c.exercise}});
  // On a failed run the harness output is printed in place of the parse.
  const auto run = testing::run_node_harness(kHarness, input.dump());
  ASSERT_TRUE(run.ok) << run.output;
  json out = json::parse(run.output);
  ASSERT_EQ(out.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& r = out[i];
    SCOPED_TRACE(cases[i].member);
    // The internals key is filtered out on the node side, so any other key added to the bare
    // window shows up here.
    EXPECT_EQ(r["withoutApi"], json::array()) << "nothing added without the page API object";
    EXPECT_TRUE(r["present"].get<bool>());
    // The member must be neither writable nor configurable, and assigning 1 must not replace it.
    EXPECT_FALSE(r["writable"].get<bool>());
    EXPECT_FALSE(r["configurable"].get<bool>());
    EXPECT_FALSE(r["reassigned"].get<bool>());
    // Compared as whole JSON, so command names, argument objects and call order must all match.
    EXPECT_EQ(r["calls"], cases[i].calls);
  }
  // The os values reach the internal object even when there is no page API object.
  const auto& os = out[4];
  // out[4] is the os case, the fifth one pushed. In its bare run the script added "plugins" to the
  // internal object, after invoke.
  EXPECT_EQ(os["bareInternals"], (json{"invoke", "plugins"}));
  // From the full run: internals.plugins.os carries the platform value and an eol of a single
  // newline.
  EXPECT_EQ(os["internalsPlugins"]["os"]["platform"], "linux");
  EXPECT_EQ(os["internalsPlugins"]["os"]["eol"], "\n");
}

}  // namespace
}  // namespace corvane::shell::plugins
