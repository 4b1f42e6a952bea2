/*
 * Reads the page's dialog arguments into option structs and shows GTK file choosers and message
 * dialogs for the "dialog" plug-in. handle() validates the JSON with the read_* functions and
 * rejects a bad call with an argument error text. Otherwise it builds a modal dialog whose parent
 * is the window last passed to window_created. Each dialog carries a heap Pending holding the
 * page's reply. on_response answers it, and free_pending runs when the signal is disconnected,
 * answering a still-open reply with null and deleting the Pending.
 */
#include "shell/plugins/dialog.h"

#include <gtk/gtk.h>

#include "shell/plugins/paths.h"
#include "shell/plugins/plugins.h"

namespace corvane::shell::plugins {
namespace {

// A missing or null key leaves `out` at its default and counts as success; only a present value of
// another type fails. read_bool follows the same rule.
bool read_string(const nlohmann::json& o, const char* key, std::string& out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}
bool read_bool(const nlohmann::json& o, const char* key, bool& out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return true;
  if (!it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

}  // namespace

std::optional<FileDialogOptions> read_file_dialog_options(const nlohmann::json& args, const std::string& command,
                                                          std::string& error) {
  FileDialogOptions r;
  // A non-object `args` or a missing "options" key reads as {}, so open() with no options shows a
  // plain chooser.
  nlohmann::json o = args.is_object() && args.contains("options") ? args["options"] : nlohmann::json::object();
  if (o.is_null()) o = nlohmann::json::object();
  if (!o.is_object()) {
    error = invalid_args("options", command, "expected an object");
    return std::nullopt;
  }
  if (!read_string(o, "title", r.title)) {
    error = invalid_args("options", command, "`title` must be a string");
    return std::nullopt;
  }
  if (!read_string(o, "defaultPath", r.default_path)) {
    error = invalid_args("options", command, "`defaultPath` must be a string");
    return std::nullopt;
  }
  if (!read_bool(o, "directory", r.directory) || !read_bool(o, "multiple", r.multiple)) {
    error = invalid_args("options", command, "`directory` and `multiple` must be booleans");
    return std::nullopt;
  }
  // A non-array `filters` sets ok to false and iterates an empty array, so it reaches the same
  // error as a malformed item.
  if (auto f = o.find("filters"); f != o.end() && !f->is_null()) {
    bool ok = f->is_array();
    for (const auto& item : ok ? *f : nlohmann::json::array()) {
      FileFilter filter;
      // Each item needs an "extensions" array; a missing or null "name" is allowed and leaves the
      // filter's name empty.
      if (!item.is_object() || !read_string(item, "name", filter.name) || !item.contains("extensions") ||
          !item["extensions"].is_array()) {
        ok = false;
        break;
      }
      for (const auto& e : item["extensions"]) {
        if (!e.is_string()) {
          ok = false;
          break;
        }
        filter.extensions.push_back(e.get<std::string>());
      }
      r.filters.push_back(std::move(filter));
    }
    if (!ok) {
      error = invalid_args("options", command, "`filters` must be a list of {name, extensions}");
      return std::nullopt;
    }
  }
  return r;
}

std::optional<MessageDialogOptions> read_message_options(const nlohmann::json& args, std::string& error) {
  MessageDialogOptions r;
  // Unlike title and kind, the message itself is required and must be a string.
  if (!args.is_object() || !args.contains("message") || !args["message"].is_string()) {
    error = invalid_args("message", "message", "expected a string");
    return std::nullopt;
  }
  r.message = args["message"].get<std::string>();
  if (!read_string(args, "title", r.title)) {
    error = invalid_args("title", "message", "expected a string");
    return std::nullopt;
  }
  // An absent or null kind keeps the default "info", which passes the check. Any other string,
  // such as "question", is rejected.
  if (!read_string(args, "kind", r.kind) ||
      (r.kind != "info" && r.kind != "warning" && r.kind != "error")) {
    error = invalid_args("kind", "message", "expected \"info\", \"warning\" or \"error\"");
    return std::nullopt;
  }
  return r;
}

namespace {

// Where a user keeps files: the XDG documents folder when one is set and there, else home.
std::string user_files_folder() {
  const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  if (documents && g_file_test(documents, G_FILE_TEST_IS_DIR)) return documents;
  return g_get_home_dir();
}

// Heap state for one open dialog, owned by its "response" signal connection. `multiple` picks the
// reply shape, and `message` makes any response resolve to null.
struct Pending {
  std::shared_ptr<Reply> reply;
  bool multiple = false;
  bool message = false;
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  if (pending->message) {
    pending->reply->resolve(nullptr);
  } else if (response != GTK_RESPONSE_ACCEPT) {
    pending->reply->resolve(nullptr);  // cancelled
  } else if (pending->multiple) {
    nlohmann::json paths = nlohmann::json::array();
    // The caller owns every name in the list, so each is freed after being copied into the JSON
    // array, and then the list itself is freed.
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* it = files; it; it = it->next) {
      paths.push_back(static_cast<char*>(it->data));
      g_free(it->data);
    }
    g_slist_free(files);
    pending->reply->resolve(paths);
  } else {
    gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (path) {
      pending->reply->resolve(path);
      g_free(path);
    } else {
      pending->reply->resolve(nullptr);
    }
  }
  // Destroying the dialog disconnects the handler, which runs free_pending. The reply is already
  // answered by then, so free_pending only deletes the Pending.
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// The dialog went away without an answer (its parent was destroyed): the
// page's promise still settles, as a cancel.
void free_pending(gpointer data, GClosure*) {
  auto* pending = static_cast<Pending*>(data);
  // The answered() check keeps a reply from being resolved twice when on_response ran first.
  if (!pending->reply->answered()) pending->reply->resolve(nullptr);
  delete pending;
}

// Typing a path ("/", "~" or Ctrl+L) makes an open chooser create its location
// field and move the keyboard focus there in the middle of that key press,
// before GTK has realized the field. Keys that come sooner than that (the
// release of that key, a quick typist's next letters) reached an unrealized
// widget: GTK's "WIDGET_REALIZED_FOR_EVENT" critical, and the letters were
// lost. So the focus widget is realized before its key is handled.
gboolean realize_focus_for_key(GtkWidget* window, GdkEventKey*, gpointer) {
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
  if (focus && !gtk_widget_get_realized(focus)) gtk_widget_realize(focus);
  return FALSE;  // the key goes on as usual
}

class DialogPlugin : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }

  std::string page_script() const override {
    return R"JS((function () {
  var api = window.__CORVANE__, internals = window.__CORVANE_INTERNALS__;
  if (!api || !internals) return;
  function call(cmd, args) { return internals.invoke('plugin:dialog|' + cmd, args); }
  Object.defineProperty(api, 'dialog', {
    value: Object.freeze({
      open: function (options) { return call('open', { options: options || {} }); },
      save: function (options) { return call('save', { options: options || {} }); },
      message: function (message, options) {
        var o = typeof options === 'string' ? { title: options } : (options || {});
        return call('message', { message: String(message), title: o.title, kind: o.kind });
      }
    }),
    enumerable: true
  });
})();
)JS";
  }

  void window_created(App&, Window&, void* native_window) override {
    // Each created window replaces the parent, so dialogs attach to the most recently created
    // window. Before any window exists, parent_ is null and dialogs have no parent.
    parent_ = static_cast<GtkWindow*>(native_window);
  }

  // Argument errors are rejected here and still return true, since the command belongs to this
  // plug-in. Only unknown commands return false.
  bool handle(App&, PluginCall call) override {
    if (call.command == "open" || call.command == "save") {
      std::string error;
      auto opts = read_file_dialog_options(call.args, call.command, error);
      if (!opts) {
        call.reply->reject(error);
        return true;
      }
      show_file_chooser(*opts, call.command == "save", std::move(call.reply));
      return true;
    }
    if (call.command == "message") {
      std::string error;
      auto opts = read_message_options(call.args, error);
      if (!opts) {
        call.reply->reject(error);
        return true;
      }
      show_message(*opts, std::move(call.reply));
      return true;
    }
    return false;
  }

 private:
  void show_file_chooser(const FileDialogOptions& o, bool save, std::shared_ptr<Reply> reply) {
    // Save takes precedence over `directory`, so a save request with directory set still shows a
    // save chooser.
    GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                : GTK_FILE_CHOOSER_ACTION_OPEN;
    const char* title = !o.title.empty() ? o.title.c_str() : save ? "Save File" : "Open File";
    GtkWidget* dialog = gtk_file_chooser_dialog_new(title, parent_, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                                    save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    // Selecting several files is offered only for open, so a save always answers with one path or
    // null.
    const bool multiple = !save && o.multiple;
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    // An existing folder given as defaultPath opens the chooser there, for open and save alike.
    if (!o.default_path.empty() && g_file_test(o.default_path.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, o.default_path.c_str());
    } else if (save) {
      // The folder of a path the page gave, else where the user keeps files: left
      // alone, GTK starts a save in the folder the program was started from.
      gchar* dir = g_path_get_dirname(o.default_path.c_str());
      // Example: "/home/u/notes.txt" gives the folder "/home/u" and the name "notes.txt". A
      // relative "report.pdf" gives the user files folder and the name "report.pdf". An empty path
      // gives the user files folder and no name, since its dirname "." is not absolute.
      const bool named = g_path_is_absolute(o.default_path.c_str());
      gtk_file_chooser_set_current_folder(chooser, named ? dir : user_files_folder().c_str());
      g_free(dir);
      if (!o.default_path.empty()) {
        gchar* base = g_path_get_basename(o.default_path.c_str());
        gtk_file_chooser_set_current_name(chooser, base);
        g_free(base);
      }
    } else if (!o.default_path.empty()) {
      // For open, a file path preselects that file in the chooser.
      gtk_file_chooser_set_filename(chooser, o.default_path.c_str());
    }
    for (const auto& f : o.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& ext : f.extensions) {
        // An extension "png" becomes the pattern "*.png", while "*" stays "*" and matches every
        // file.
        std::string pattern = ext == "*" ? "*" : "*." + ext;
        gtk_file_filter_add_pattern(filter, pattern.c_str());
      }
      gtk_file_chooser_add_filter(chooser, filter);
    }
    // Freed only through free_pending when the handler is disconnected, never by on_response.
    auto* pending = new Pending{std::move(reply), multiple, false};
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), pending, free_pending, GConnectFlags(0));
    // Both press and release are hooked, because either event can reach the location field before
    // it is realized.
    g_signal_connect(dialog, "key-press-event", G_CALLBACK(realize_focus_for_key), nullptr);
    g_signal_connect(dialog, "key-release-event", G_CALLBACK(realize_focus_for_key), nullptr);
    gtk_widget_show(dialog);
  }

  void show_message(const MessageDialogOptions& o, std::shared_ptr<Reply> reply) {
    // read_message_options has already checked kind, so anything other than "error" or "warning"
    // here is "info".
    GtkMessageType type = o.kind == "error" ? GTK_MESSAGE_ERROR : o.kind == "warning" ? GTK_MESSAGE_WARNING
                                                                                   : GTK_MESSAGE_INFO;
    // "%s": the text is shown literally, never read as a format or markup.
    GtkWidget* dialog = gtk_message_dialog_new(parent_, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                               GTK_BUTTONS_OK, "%s", o.message.c_str());
    if (!o.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), o.title.c_str());
    // Setting `message` to true makes on_response resolve null without reading any file chooser.
    auto* pending = new Pending{std::move(reply), false, true};
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), pending, free_pending, GConnectFlags(0));
    gtk_widget_show(dialog);
  }

  GtkWindow* parent_ = nullptr;
};

}  // namespace

std::unique_ptr<Plugin> make_dialog_plugin() { return std::make_unique<DialogPlugin>(); }

}  // namespace corvane::shell::plugins
