// The dialog and window command plug-ins against real GTK windows (Xvfb).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "main_loop.h"
#include "plugin_call.h"
#include "shell/plugins/plugins.h"

namespace corvane::shell::plugins {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::pump_until;

// Walks every toplevel GTK knows and keeps the last one that is of the given GType or a subtype of
// it and is visible, or nullptr if there is none. Hidden windows are skipped, so a dialog that has
// been hidden counts as gone. Only the list is freed, because gtk_window_list_toplevels does not
// reference the widgets in it.
template <class T>
T* find_toplevel(GType type) {
  T* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* it = all; it; it = it->next)
    if (G_TYPE_CHECK_INSTANCE_TYPE(it->data, type) && gtk_widget_get_visible(GTK_WIDGET(it->data)))
      found = reinterpret_cast<T*>(it->data);
  g_list_free(all);
  return found;
}

// Copies the chooser's selected filename and frees GLib's copy. With nothing selected it gives "",
// so comparing it with a path fails instead of reading a null pointer.
std::string chosen(GtkFileChooser* chooser) {
  gchar* f = gtk_file_chooser_get_filename(chooser);
  std::string out = f ? f : "";
  g_free(f);
  return out;
}

// The suite needs a display. Each test gets a new visible toplevel to act as the dialogs' parent,
// and a new temporary folder for the files it picks or saves.
class GtkPluginTest : public ::testing::Test {
 protected:
  // gtk_init_check returns false when there is no display, so the suite fails here rather than in
  // later GTK calls.
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }
  void SetUp() override {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show(window);
    char tmpl[] = "/tmp/corvane-dialog-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  // window is null when a test has already destroyed it. Pumping until no events are pending lets
  // the destruction and any closing dialogs finish before the next test starts.
  void TearDown() override {
    if (window) gtk_widget_destroy(window);
    pump_until([] { return !gtk_events_pending(); });
    fs::remove_all(dir);
  }

  // Starts a call; the answer comes when the dialog is answered.
  std::shared_ptr<testing::RecordingReply> start(Plugin& p, const std::string& cmd, json args) {
    // The reply is shared because the plug-in keeps it until the dialog is answered. handle
    // returning true means the plug-in took the command.
    auto reply = std::make_shared<testing::RecordingReply>();
    EXPECT_TRUE(p.handle(app, PluginCall{cmd, std::move(args), reply, "main"}));
    return reply;
  }
  testing::RecordingReply::Answer answer(const std::shared_ptr<testing::RecordingReply>& r) {
    EXPECT_TRUE(pump_until([&] { return r->peek().has_value(); }));
    return r->peek().value_or(testing::RecordingReply::Answer{false, "<none>"});
  }

  // Dialogs are parented to this window. A test that destroys it sets it to nullptr so TearDown
  // skips it.
  GtkWidget* window = nullptr;
  fs::path dir;
  testing::FakeApp app;
  // The shell-side window handed to window_created together with the GTK window.
  testing::FakeWindow main_handle;
};

TEST_F(GtkPluginTest, OpenAnswersThePathsOrNull) {
  auto p = make_dialog_plugin();
  p->window_created(app, main_handle, window);
  std::ofstream(dir / "a.pkg") << "a";
  std::ofstream(dir / "b.pkg") << "b";

  // Sets a title, a starting folder and one filter for "pkg" files.
  auto r = start(*p, "open", {{"options", {{"title", "Pick a bundle"}, {"defaultPath", dir.string()},
                                           {"filters", {{{"name", "Bundle"}, {"extensions", {"pkg"}}}}}}}});
  GtkFileChooserDialog* dlg = nullptr;
  // The dialog appears only after the loop runs. The assignment inside the condition keeps the
  // pointer once it is found.
  ASSERT_TRUE(pump_until([&] { return (dlg = find_toplevel<GtkFileChooserDialog>(GTK_TYPE_FILE_CHOOSER_DIALOG)); }));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dlg)), "Pick a bundle");
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dlg)), GTK_WINDOW(window));
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dlg)));
  EXPECT_FALSE(r->peek()) << "answered only when the dialog is";
  auto* chooser = GTK_FILE_CHOOSER(dlg);
  // Selecting a file can take effect only after the folder has loaded, so the test waits until
  // chosen reports it before accepting.
  gtk_file_chooser_select_filename(chooser, (dir / "a.pkg").c_str());
  ASSERT_TRUE(pump_until([&] { return chosen(chooser) == dir / "a.pkg"; }));
  gtk_dialog_response(GTK_DIALOG(dlg), GTK_RESPONSE_ACCEPT);
  // With a single selection the answer is one path string.
  EXPECT_EQ(answer(r).value(), (dir / "a.pkg").string());

  r = start(*p, "open", {{"options", {{"multiple", true}, {"defaultPath", dir.string()}}}});
  ASSERT_TRUE(pump_until([&] { return (dlg = find_toplevel<GtkFileChooserDialog>(GTK_TYPE_FILE_CHOOSER_DIALOG)); }));
  chooser = GTK_FILE_CHOOSER(dlg);
  // Like a user: once the folder shows, everything in it is picked.
  gtk_file_chooser_select_filename(chooser, (dir / "a.pkg").c_str());
  ASSERT_TRUE(pump_until([&] { return chosen(chooser) == dir / "a.pkg"; }));
  // Both files must be selected before accepting. Otherwise the answer could hold only a.pkg.
  gtk_file_chooser_select_all(chooser);
  ASSERT_TRUE(pump_until([&] {
    GSList* l = gtk_file_chooser_get_filenames(chooser);
    guint n = g_slist_length(l);
    g_slist_free_full(l, g_free);
    return n == 2;
  }));
  gtk_dialog_response(GTK_DIALOG(dlg), GTK_RESPONSE_ACCEPT);
  json paths = answer(r).value();
  ASSERT_TRUE(paths.is_array());
  // Nothing here fixes the order of the returned paths, so they are sorted before comparing.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (json{(dir / "a.pkg").string(), (dir / "b.pkg").string()}));

  // No options at all. A cancelled dialog answers JSON null, not an error.
  r = start(*p, "open", json::object());
  ASSERT_TRUE(pump_until([&] { return (dlg = find_toplevel<GtkFileChooserDialog>(GTK_TYPE_FILE_CHOOSER_DIALOG)); }));
  gtk_dialog_response(GTK_DIALOG(dlg), GTK_RESPONSE_CANCEL);
  EXPECT_EQ(answer(r).payload, "null");
  EXPECT_TRUE(pump_until([] { return !find_toplevel<GtkFileChooserDialog>(GTK_TYPE_FILE_CHOOSER_DIALOG); }))
      << "the dialog is gone once answered";
}

TEST_F(GtkPluginTest, SaveAnswersTheChosenPath) {
  auto p = make_dialog_plugin();
  p->window_created(app, main_handle, window);
  // With a full default path, the save chooser should preselect that file name in that folder.
  auto r = start(*p, "save", {{"options", {{"defaultPath", (dir / "diagnostics.zip").string()}}}});
  GtkFileChooserDialog* dlg = nullptr;
  ASSERT_TRUE(pump_until([&] { return (dlg = find_toplevel<GtkFileChooserDialog>(GTK_TYPE_FILE_CHOOSER_DIALOG)); }));
  EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dlg)), GTK_FILE_CHOOSER_ACTION_SAVE);
  // The default name may be applied after the dialog shows. The failure message prints what the
  // chooser holds instead.
  ASSERT_TRUE(pump_until([&] { return chosen(GTK_FILE_CHOOSER(dlg)) == dir / "diagnostics.zip"; }))
      << chosen(GTK_FILE_CHOOSER(dlg));
  gtk_dialog_response(GTK_DIALOG(dlg), GTK_RESPONSE_ACCEPT);
  EXPECT_EQ(answer(r).value(), (dir / "diagnostics.zip").string());
}

// Does the same as chosen, but for the chooser's current folder. It gives "" while no folder is
// set.
std::string current_folder(GtkFileChooser* chooser) {
  gchar* f = gtk_file_chooser_get_current_folder(chooser);
  std::string out = f ? f : "";
  g_free(f);
  return out;
}

// The save dialog the page opens for the diagnostics, with only a file name:
// it starts in the user's documents folder (else home), never in the folder the
// program was started from; a folder the page names still wins.
TEST_F(GtkPluginTest, SaveStartsWhereTheUserKeepsFiles) {
  auto p = make_dialog_plugin();
  p->window_created(app, main_handle, window);
  const fs::path home = g_get_home_dir();
  // Writes a user-dirs file naming a documents folder inside the temp folder.
  // g_reload_user_special_dirs_cache makes GLib read the file again, so the dialog sees the new
  // documents folder.
  const fs::path documents = dir / "Papers";
  fs::create_directories(documents);
  const fs::path dirs_file = fs::path(g_get_user_config_dir()) / "user-dirs.dirs";
  std::ofstream(dirs_file) << "XDG_DOCUMENTS_DIR=\"" << documents.string() << "\"\n";
  g_reload_user_special_dirs_cache();
  // Started from a folder of its own, as `make run` starts it from the checkout.
  const fs::path started_in = fs::current_path();
  fs::create_directories(dir / "started-here");
  fs::current_path(dir / "started-here");
  // The destructor also runs when an ASSERT returns early. It restores the working directory,
  // removes the written user-dirs file and reloads GLib's cache.
  struct Restore {
    fs::path cwd, file;
    ~Restore() {
      fs::current_path(cwd);
      fs::remove(file);
      g_reload_user_special_dirs_cache();
    }
  } restore{started_in, dirs_file};

  // Opens a save dialog, waits until it has a current folder, then accepts without changes. It
  // returns {starting folder, answered path}, or the error payload when the answer is not ok, or
  // two empty strings when no dialog appeared.
  const auto save_as = [&](const json& options) {
    auto r = start(*p, "save", {{"options", options}});
    GtkFileChooserDialog* dlg = nullptr;
    EXPECT_TRUE(pump_until([&] { return (dlg = find_toplevel<GtkFileChooserDialog>(GTK_TYPE_FILE_CHOOSER_DIALOG)); }));
    if (!dlg) return std::pair<std::string, std::string>{};
    auto* chooser = GTK_FILE_CHOOSER(dlg);
    pump_until([&] { return !current_folder(chooser).empty(); });
    std::string folder = current_folder(chooser);
    gtk_dialog_response(GTK_DIALOG(dlg), GTK_RESPONSE_ACCEPT);
    const auto answer_ = answer(r);
    EXPECT_TRUE(pump_until([] { return !find_toplevel<GtkFileChooserDialog>(GTK_TYPE_FILE_CHOOSER_DIALOG); }));
    return std::pair<std::string, std::string>{folder, answer_.ok ? answer_.value().get<std::string>() : answer_.payload};
  };

  // Only a file name, no folder: where the dialog starts is left to the plug-in.
  const json page_options = {{"defaultPath", "corvane-diagnostics.json"}, {"filters", {{{"name", "JSON"}, {"extensions", {"json"}}}}}};
  auto [folder, saved] = save_as(page_options);
  EXPECT_EQ(folder, documents.string());
  EXPECT_EQ(saved, (documents / "corvane-diagnostics.json").string()) << "the suggested name, saved where the user keeps files";

  // No documents folder there: home.
  fs::remove(documents);
  std::tie(folder, saved) = save_as(page_options);
  EXPECT_EQ(folder, home.string());
  EXPECT_EQ(saved, (home / "corvane-diagnostics.json").string());

  // A folder the page names is where it starts.
  fs::create_directories(dir / "support");
  // The folder named in defaultPath is used even though a documents folder setting exists.
  std::tie(folder, saved) = save_as({{"defaultPath", (dir / "support" / "bundle.json").string()}});
  EXPECT_EQ(folder, (dir / "support").string());
  EXPECT_EQ(saved, (dir / "support" / "bundle.json").string());
}

TEST_F(GtkPluginTest, MessageResolvesWhenClosedAndShowsTextLiterally) {
  auto p = make_dialog_plugin();
  p->window_created(app, main_handle, window);
  // The message has a "%", a "%s" and tags. The expected text is identical, so it must not be
  // treated as a format string or as markup.
  auto r = start(*p, "message", {{"message", "50% <b>done</b> %s"}, {"title", "Install"}, {"kind", "error"}});
  GtkMessageDialog* dlg = nullptr;
  ASSERT_TRUE(pump_until([&] { return (dlg = find_toplevel<GtkMessageDialog>(GTK_TYPE_MESSAGE_DIALOG)); }));
  gchar* text = nullptr;
  GtkMessageType type{};
  g_object_get(dlg, "text", &text, "message-type", &type, nullptr);
  EXPECT_STREQ(text, "50% <b>done</b> %s");
  g_free(text);
  EXPECT_EQ(type, GTK_MESSAGE_ERROR);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dlg)), "Install");
  // Nothing is answered before the dialog is.
  EXPECT_FALSE(r->peek());
  gtk_dialog_response(GTK_DIALOG(dlg), GTK_RESPONSE_OK);
  EXPECT_EQ(answer(r).payload, "null");

  // The parent goes away with a dialog open: the call still settles.
  r = start(*p, "message", {{"message", "bye"}});
  ASSERT_TRUE(pump_until([&] { return find_toplevel<GtkMessageDialog>(GTK_TYPE_MESSAGE_DIALOG) != nullptr; }));
  gtk_widget_destroy(window);
  window = nullptr;
  EXPECT_EQ(answer(r).payload, "null");
}

// Each bad argument set must be rejected with its exact message. Afterwards no dialog of any kind
// may exist; GTK_TYPE_DIALOG also matches file choosers and message dialogs.
TEST_F(GtkPluginTest, BadDialogArgumentsOpenNothing) {
  auto p = make_dialog_plugin();
  p->window_created(app, main_handle, window);
  struct Case {
    const char* cmd;
    json args;
    const char* error;
  };
  const Case cases[] = {
      {"open", {{"options", {{"multiple", "yes"}}}},
       "invalid args `options` for command `open`: `directory` and `multiple` must be booleans"},
      {"save", {{"options", {{"filters", {{{"name", "x"}}}}}}},
       "invalid args `options` for command `save`: `filters` must be a list of {name, extensions}"},
      {"open", {{"options", 5}}, "invalid args `options` for command `open`: expected an object"},
      {"message", {{"title", "no text"}}, "invalid args `message` for command `message`: expected a string"},
      {"message", {{"message", "x"}, {"kind", "fatal"}},
       "invalid args `kind` for command `message`: expected \"info\", \"warning\" or \"error\""},
  };
  for (const auto& c : cases) {
    auto r = testing::call_plugin(*p, app, c.cmd, c.args);
    EXPECT_FALSE(r.answer.ok) << c.cmd;
    EXPECT_EQ(r.answer.payload, c.error);
  }
  // Pumps first so that a dialog that was wrongly opened would have shown up before the check.
  pump_until([] { return !gtk_events_pending(); });
  EXPECT_EQ(find_toplevel<GtkDialog>(GTK_TYPE_DIALOG), nullptr);
}

// Counts each delete-event on the window through the int passed as data.
gboolean record_close(GtkWidget*, GdkEvent*, gpointer data) {
  ++*static_cast<int*>(data);
  return TRUE;  // kept open, as the program's close handler does before it hides
}

TEST_F(GtkPluginTest, WindowCommands) {
  auto p = make_window_commands_plugin();
  p->window_created(app, main_handle, window);
  int closes = 0;
  // Close requests are counted in closes.
  g_signal_connect(window, "delete-event", G_CALLBACK(record_close), &closes);

  auto r = testing::call_plugin(*p, app, "close", {{"label", "main"}});
  EXPECT_EQ(r.answer.payload, "null");
  // close goes through delete-event, and the handler returns TRUE, so the window must still be
  // visible afterwards.
  EXPECT_TRUE(pump_until([&] { return closes == 1; })) << "close goes through the close handler";
  EXPECT_TRUE(gtk_widget_get_visible(window));

  // Each of these commands answers null for a window label that exists.
  for (const char* cmd : {"minimize", "toggle_maximize", "set_focus", "start_dragging"})
    EXPECT_EQ(testing::call_plugin(*p, app, cmd, {{"label", "main"}}).answer.payload, "null") << cmd;
  // Even with no label, is_maximized answers ok with a boolean.
  auto max = testing::call_plugin(*p, app, "is_maximized", json::object());
  EXPECT_TRUE(max.answer.ok);
  EXPECT_TRUE(max.answer.value().is_boolean());
  // A label that matches no window is answered with this error text.
  EXPECT_EQ(testing::call_plugin(*p, app, "minimize", {{"label", "other"}}).answer.payload,
            "window not found: other");
}

}  // namespace
}  // namespace corvane::shell::plugins
