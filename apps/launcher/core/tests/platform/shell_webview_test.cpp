// The shell in this process with a real web view (Xvfb): the window main, the
// page protocol under the policy, the page API and its calls, events both
// ways, close-to-hide, and the window-state plug-in on a real window.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "fakes/fake_app.h"
#include "main_loop.h"
#include "shell/builder.h"
#include "shell/plugins/window_state.h"
#include "src/config/assets.h"
#include "src/config/config.h"
#include "src/config/shell_context.h"

namespace corvane::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::pump_until;

// Serves page files from a map. std::less<> lets find take a string_view directly. A missing path
// gives NotFound. iterate visits nothing, and no page gets any script hashes.
class MemoryStore final : public assets::AssetStore {
 public:
  std::map<std::string, std::string, std::less<>> files;
  std::expected<std::string, assets::AssetError> get(std::string_view path) const override {
    auto it = files.find(path);
    if (it == files.end()) return std::unexpected(assets::AssetError::NotFound);
    return it->second;
  }
  void iterate(const std::function<void(std::string_view, std::span<const std::uint8_t>)>&) const override {}
  std::vector<assets::ScriptHash> hashes_for_page(std::string_view) const override { return {}; }
};

// The page's script: every answer it sees goes into one report.
constexpr const char* kPageScript = R"JS(
(async () => {
  const api = window.__CORVANE__;
  const r = { hasApi: !!api, hasInternals: !!window.__CORVANE_INTERNALS__ };
  r.channelHidden = window.webkit?.messageHandlers?.corvane === undefined;
  r.echo = await api.invoke('echo', { text: 'a "quoted" \\ text', n: 5100 });
  r.fromWorker = await api.invoke('from_worker');
  try { await api.invoke('no_such'); } catch (e) { r.notFound = e; }
  try { await api.invoke('fail'); } catch (e) { r.failed = e; }
  r.version = await api.invoke('plugin:app|version');

  const heard = [];
  const unlisten = await api.listen('native-ping', (e) => heard.push(e));
  await api.invoke('emit_native');
  while (!heard.length) await new Promise((res) => setTimeout(res, 10));
  r.nativeEvent = heard[0];
  await unlisten();

  const own = [];
  await api.event.listen('page-ping', (e) => own.push(e.payload));
  await api.event.emit('page-ping', { from: 'page' });
  while (!own.length) await new Promise((res) => setTimeout(res, 10));
  r.pageEvent = own[0];

  try { window.__CORVANE__ = null; } catch (e) {}
  r.apiFixed = typeof window.__CORVANE__.invoke === 'function';
  const inline = document.createElement('script');
  inline.textContent = 'window.inlineRan = true';
  document.head.appendChild(inline);
  r.inlineRan = window.inlineRan === true;
  r.href = location.href;
  await api.invoke('report', r);
})().catch((e) => window.__CORVANE__.invoke('report', { error: String(e) }));
)JS";

// Records the native window and lets the test act on it from the main loop.
class ProbePlugin final : public Plugin {
 public:
  std::string_view name() const override { return "probe"; }
  // Keeps the window's label and its GTK window so the test can check them and close the window
  // later.
  void window_created(App&, Window& window, void* native) override {
    label = window.label();
    gtk = GTK_WINDOW(native);
  }
  std::string label;
  GtkWindow* gtk = nullptr;
};

class ShellWebViewTest : public ::testing::Test {
 protected:
  // Points the XDG data, cache and config folders into the temp folder, so what is written under
  // them is removed with it. The variables are overwritten and not restored.
  void SetUp() override {
    char tmpl[] = "/tmp/corvane-shell-test.XXXXXX";
    dir_ = mkdtemp(tmpl);
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(ShellWebViewTest, PageCallsEventsPolicyAndCloseToHide) {
  auto store = std::make_shared<MemoryStore>();
  // The script is loaded by src, unlike the inline script the page adds later. Only the inline one
  // should be blocked by the policy.
  store->files["/index.html"] =
      "<!doctype html><html><head><meta charset=utf-8><script src=\"/page.js\"></script></head>"
      "<body>test page</body></html>";
  store->files["/page.js"] = kPageScript;
  auto context = config::build_app_context(store);
  ASSERT_TRUE(context) << context.error();

  // mu guards report between the handler that writes it and the checks that read it after run.
  std::mutex mu;
  json report;
  std::vector<std::string> native_heard, window_events;
  bool setup_ran_with_window = false;
  auto probe = std::make_unique<ProbePlugin>();
  ProbePlugin* probe_ptr = probe.get();
  // Set after build and before run. The idle callbacks that read it run only inside run.
  App* app_ptr = nullptr;

  ShellBuilder builder;
  builder.plugin(std::move(probe));
  // Returning false leaves the command unhandled, and the page then sees "Command no_such not
  // found". Missing arguments parse as null.
  builder.invoke_handler([&](CommandCall call) {
    auto args = json::parse(call.args_json.empty() ? "null" : call.args_json);
    if (call.name == "echo") {
      call.reply->resolve(args);
    } else if (call.name == "from_worker") {
      // Answered later, from another thread.
      std::thread([reply = call.reply] { reply->resolve("worker answer"); }).detach();
    } else if (call.name == "fail") {
      call.reply->reject("the body failed: because");
    } else if (call.name == "emit_native") {
      // Emits from another thread and answers at once. The page polls until the event arrives.
      std::thread([app = call.app] { app->emit("native-ping", json{{"n", 1}}); }).detach();
      call.reply->resolve(nullptr);
    } else if (call.name == "report") {
      std::lock_guard lock(mu);
      report = args;
      call.reply->resolve(nullptr);
      // Close the window like the window manager would: the handler hides it.
      g_idle_add(+[](gpointer w) -> gboolean {
        gtk_window_close(GTK_WINDOW(w));
        return G_SOURCE_REMOVE;
      }, probe_ptr->gtk);
    } else {
      return false;
    }
    return true;
  });
  // Only close requests matter. prevent_close keeps the window, hide hides it, and exit code 7
  // marks a normal end, apart from the 99 of the time limit.
  builder.on_window_event([&](App&, Window& w, WindowEvent& e) {
    if (e.kind() != WindowEventKind::CloseRequested) return;
    window_events.push_back("close:" + w.label());
    e.prevent_close();
    w.hide();
    // The window is hidden on the main thread after this returns; end then.
    g_idle_add(+[](gpointer a) -> gboolean {
      static_cast<App*>(a)->exit(7);
      return G_SOURCE_REMOVE;
    }, app_ptr);
  });
  // Records whether the main window already exists, and no window named "other", when setup runs.
  // The native listener should never fire, because a page's event stays with the page.
  builder.setup([&](App& app) {
    setup_ran_with_window = app.window("main") != nullptr && app.window("other") == nullptr;
    app.listen("page-ping", [&](const std::string& p) { native_heard.push_back(p); });
  });
  auto built = std::move(builder).build(config::shell_context(std::move(*context)));
  ASSERT_TRUE(built) << built.error();
  app_ptr = &(*built)->app();

  // A limit for a broken run only; the page's report ends the loop normally.
  g_timeout_add_seconds(120, +[](gpointer a) -> gboolean {
    static_cast<App*>(a)->exit(99);
    return G_SOURCE_REMOVE;
  }, app_ptr);
  int code = (*built)->run();
  ASSERT_EQ(code, 7) << "the page did not finish: " << report.dump();

  EXPECT_TRUE(setup_ran_with_window);
  ASSERT_NE(probe_ptr->gtk, nullptr);
  EXPECT_EQ(probe_ptr->label, "main");
  // These are the main window's settings: title, no decorations, resizable, and a default size of
  // 1280 by 800.
  EXPECT_STREQ(gtk_window_get_title(probe_ptr->gtk), "Corvane");
  EXPECT_FALSE(gtk_window_get_decorated(probe_ptr->gtk));
  EXPECT_TRUE(gtk_window_get_resizable(probe_ptr->gtk));
  int w = 0, h = 0;
  gtk_window_get_default_size(probe_ptr->gtk, &w, &h);
  EXPECT_EQ(w, 1280);
  EXPECT_EQ(h, 800);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(probe_ptr->gtk))) << "close hides the window";
  EXPECT_EQ(window_events, (std::vector<std::string>{"close:main"}));

  std::lock_guard lock(mu);
  // The page script catches any throw and reports only {error}, so that key means the script
  // stopped early.
  ASSERT_FALSE(report.contains("error")) << report.dump();
  EXPECT_EQ(report["hasApi"], true);
  EXPECT_EQ(report["hasInternals"], true);
  EXPECT_EQ(report["channelHidden"], true) << "the call channel must be out of the page's reach";
  EXPECT_EQ(report["echo"], (json{{"text", "a \"quoted\" \\ text"}, {"n", 5100}}));
  EXPECT_EQ(report["fromWorker"], "worker answer");
  EXPECT_EQ(report["notFound"], "Command no_such not found");
  EXPECT_EQ(report["failed"], "the body failed: because");
  EXPECT_EQ(report["version"], "0.2.0-beta.1");
  EXPECT_EQ(report["nativeEvent"]["event"], "native-ping");
  EXPECT_EQ(report["nativeEvent"]["payload"], (json{{"n", 1}}));
  EXPECT_TRUE(report["nativeEvent"]["id"].is_number());
  EXPECT_EQ(report["pageEvent"], (json{{"from", "page"}}));
  EXPECT_TRUE(native_heard.empty()) << "a page's event reached a native listener";
  EXPECT_EQ(report["apiFixed"], true);
  // The inline script must not have run, because the page's policy blocks inline scripts.
  EXPECT_EQ(report["inlineRan"], false) << "the policy header must block inline scripts";
  EXPECT_EQ(report["href"], "app://localhost/index.html");
}

// Reads a whole file as text. A file that cannot be opened gives "".
std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(ShellWebViewTest, WindowStateIsAppliedAndWrittenOnARealWindow) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  auto file = plugins::window_state_file();
  fs::create_directories(file.parent_path());
  // The saved state has 1100x760 at 40,30 with visible false. The plug-in applies it at
  // window_created, before the window is shown.
  std::ofstream(file) << R"({"main": {"width": 1100, "height": 760, "x": 40, "y": 30, "visible": false}})";

  testing::FakeApp app;
  auto plugin = plugins::make_window_state_plugin();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  plugin->window_created(app, *app.main, window);
  gtk_widget_show(window);
  // Size and position apply only once the window is mapped, so the test pumps until all four
  // values match.
  ASSERT_TRUE(pump_until([&] {
    int w, h, x, y;
    gtk_window_get_size(GTK_WINDOW(window), &w, &h);
    gtk_window_get_position(GTK_WINDOW(window), &x, &y);
    return gtk_widget_get_mapped(window) && w == 1100 && h == 760 && x == 40 && y == 30;
  }));
  // A saved hidden state does not hide the window.
  EXPECT_TRUE(gtk_widget_get_visible(window));

  gtk_window_resize(GTK_WINDOW(window), 1200, 720);
  gtk_window_move(GTK_WINDOW(window), 60, 50);
  // The plug-in writes the file on its own schedule. The test parses it again each time until it
  // holds the new size, position and visible.
  ASSERT_TRUE(pump_until([&] {
    auto s = plugins::parse_window_states(read_text(file));
    auto it = s.find("main");
    return it != s.end() && it->second.width == 1200 && it->second.height == 720 && it->second.x == 60 &&
           it->second.y == 50 && it->second.visible;
  })) << read_text(file);

  // The window is hidden before shutdown, so the final save records visible false while keeping
  // the last size.
  gtk_widget_hide(window);
  plugin->shutdown(app);
  auto s = plugins::parse_window_states(read_text(file));
  EXPECT_FALSE(s["main"].visible) << "the hidden state is saved as it is";
  EXPECT_EQ(s["main"].width, 1200);
  gtk_widget_destroy(window);
}

}  // namespace
}  // namespace corvane::shell
