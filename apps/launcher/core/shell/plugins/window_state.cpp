/*
 * Remembers each window's size, position, maximized, fullscreen and decoration state in a JSON
 * file under the config folder, keyed by window label. `window_created` restores the saved state,
 * then connects GTK signals. Configure, state, map and unmap events update the last unmaximized
 * geometry and start one save after a 300 ms pause. Destroy and shutdown save at once. Every save
 * rereads the file and replaces only this label's entry, then writes through a temporary file and
 * a rename.
 */
#include "shell/plugins/window_state.h"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>

#include <nlohmann/json.hpp>

#include "build_config.h"
#include "lib/unique_fd.h"

namespace corvane::shell::plugins {

using nlohmann::json;

// XDG_CONFIG_HOME counts only when it is absolute. Otherwise $HOME/.config is used, or "/.config"
// when HOME is unset or empty.
std::filesystem::path window_state_file() {
  std::filesystem::path base;
  const char* x = std::getenv("XDG_CONFIG_HOME");
  if (x && *x == '/') {
    base = x;
  } else {
    const char* home = std::getenv("HOME");
    base = std::filesystem::path(home && *home ? home : "/") / ".config";
  }
  return base / std::string(build::kApplicationId) / std::string(kWindowStateFileName);
}

// Tolerant parsing: invalid JSON or a non-object gives an empty map. Entries without a positive
// integer width and height are skipped, and other fields fall back to defaults.
WindowStates parse_window_states(std::string_view text) {
  WindowStates out;
  auto doc = json::parse(text, nullptr, false);
  if (!doc.is_object()) return out;
  for (auto& [label, v] : doc.items()) {
    if (!v.is_object()) continue;
    auto int_of = [&](const char* k) -> std::optional<int> {
      auto it = v.find(k);
      if (it == v.end() || !it->is_number_integer()) return std::nullopt;
      auto n = it->get<std::int64_t>();
      // Values beyond ±1,000,000 are dropped before narrowing to int, so they cannot overflow.
      if (n < -1000000 || n > 1000000) return std::nullopt;
      return static_cast<int>(n);
    };
    auto bool_of = [&](const char* k, bool fallback) {
      auto it = v.find(k);
      return it != v.end() && it->is_boolean() ? it->get<bool>() : fallback;
    };
    auto w = int_of("width"), h = int_of("height");
    if (!w || !h || *w <= 0 || *h <= 0) continue;
    WindowStateRecord r;
    r.width = *w;
    r.height = *h;
    r.x = int_of("x");
    r.y = int_of("y");
    // A position is kept only as an x and y pair; one without the other counts as no position.
    if (!r.x || !r.y) r.x = r.y = std::nullopt;
    r.maximized = bool_of("maximized", false);
    // A missing `decorated` stays unset, so restoring leaves the window's own decoration alone.
    r.visible = bool_of("visible", true);
    if (auto d = v.find("decorated"); d != v.end() && d->is_boolean()) r.decorated = d->get<bool>();
    r.fullscreen = bool_of("fullscreen", false);
    out[label] = r;
  }
  return out;
}

std::string write_window_states(const WindowStates& states) {
  json doc = json::object();
  for (const auto& [label, r] : states) {
    json v = {{"width", r.width}, {"height", r.height}};
    // Writes x and y only as a pair, matching what parse_window_states accepts.
    if (r.x && r.y) {
      v["x"] = *r.x;
      v["y"] = *r.y;
    }
    v["maximized"] = r.maximized;
    v["visible"] = r.visible;
    if (r.decorated) v["decorated"] = *r.decorated;
    v["fullscreen"] = r.fullscreen;
    doc[label] = v;
  }
  return doc.dump(2) + "\n";
}

namespace {

// Quiet period after the last window event before a save.
constexpr guint kSettleMs = 300;

WindowStates read_file(const std::filesystem::path& path) {
  // Not through a link, and never blocking on a FIFO planted at the name.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  // A missing, unreadable or non-regular file reads as no saved states.
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  std::string text;
  char buf[16 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return parse_window_states(text);
}

}  // namespace

bool write_window_state_file(const std::filesystem::path& path, const std::string& text) {
  std::error_code ec;
  // Errors are ignored here; if the folder is missing, the open below fails and the result is
  // false.
  std::filesystem::create_directories(path.parent_path(), ec);
  // The program's own folder, never a link planted in its place; the
  // temporary file has a fresh name, is made only if nothing is there and is
  // renamed over the state file, which replaces a link at that name itself.
  UniqueFd dir(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return false;
  ::fchmod(dir.get(), 0700);
  std::random_device rd;
  const std::string name = path.filename().string();
  const std::string tmp = name + "." + std::to_string(rd()) + ".tmp";
  UniqueFd fd(::openat(dir.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return false;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  fd.reset();
  // A short write or a failed rename removes the temporary file and leaves the old state file in
  // place.
  if (done != text.size() || ::renameat(dir.get(), tmp.c_str(), dir.get(), name.c_str()) != 0) {
    ::unlinkat(dir.get(), tmp.c_str(), 0);
    return false;
  }
  return true;
}

namespace {

// True when the rectangle overlaps any monitor at all. Example: with one 1920×1080 monitor at 0,0,
// a window saved at x=2500 does not overlap, so it is not moved and keeps its default placement.
bool on_some_monitor(GtkWindow* win, int x, int y, int w, int h) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(win));
  int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkRectangle m;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &m);
    GdkRectangle r{x, y, w, h}, out;
    if (gdk_rectangle_intersect(&m, &r, &out)) return true;
  }
  return false;
}

// Tracks one window: fields describe the window passed to the latest window_created.
class WindowStatePlugin final : public Plugin {
 public:
  std::string_view name() const override { return "window-state"; }

  std::string page_script() const override {
    return R"JS((function () {
  var api = window.__CORVANE__, internals = window.__CORVANE_INTERNALS__;
  if (!api || !internals || api.windowState) return;
  function call(command) { return function () { return internals.invoke('plugin:window-state|' + command, {}); }; }
  Object.defineProperty(api, 'windowState', { value: Object.freeze({
    filename: call('filename'), saveWindowState: call('save_window_state'), restoreState: call('restore_state')
  }), writable: false, configurable: false, enumerable: true });
})();
)JS";
  }

  void window_created(App&, Window& window, void* native) override {
    window_ = GTK_WINDOW(native);
    label_ = window.label();
    path_ = window_state_file();
    restore();
    // Every handler returns FALSE so GTK's own handling of the event continues.
    g_signal_connect(window_, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       static_cast<WindowStatePlugin*>(self)->changed();
                       return FALSE;
                     }),
                     this);
    g_signal_connect(window_, "window-state-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e, gpointer self) -> gboolean {
                       auto* p = static_cast<WindowStatePlugin*>(self);
                       // The state flags come only from this event; framed() and save() read them
                       // from here.
                       p->flags_ = e->new_window_state;
                       p->changed();
                       return FALSE;
                     }),
                     this);
    g_signal_connect_swapped(window_, "map", G_CALLBACK(+[](gpointer self) {
                               static_cast<WindowStatePlugin*>(self)->changed();
                             }),
                             this);
    g_signal_connect_swapped(window_, "unmap", G_CALLBACK(+[](gpointer self) {
                               static_cast<WindowStatePlugin*>(self)->changed();
                             }),
                             this);
    // Saves while the window is still valid, drops any pending timed save, then clears window_ so
    // later calls do nothing.
    g_signal_connect_swapped(window_, "destroy", G_CALLBACK(+[](gpointer self) {
                               auto* p = static_cast<WindowStatePlugin*>(self);
                               p->save();
                               p->cancel_pending();
                               p->window_ = nullptr;
                             }),
                             this);
  }

  bool handle(App&, PluginCall call) override {
    if (call.command == "filename") {
      call.reply->resolve(std::string(kWindowStateFileName));
    } else if (call.command == "save_window_state") {
      save();
      call.reply->resolve(nullptr);
    } else if (call.command == "restore_state") {
      restore();
      call.reply->resolve(nullptr);
    } else {
      return false;
    }
    return true;
  }

  // The timer is cancelled first and the state is saved at once instead.
  void shutdown(App&) override {
    cancel_pending();
    save();
  }

 private:
  // Maximized, fullscreen or tiled geometry is not the window's own size. Skipping it keeps the
  // size to return to after unmaximizing.
  bool framed() const {
    return flags_ & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED);
  }

  // Size is set both as the current and the default size. The position is applied only when it
  // lands on a monitor. normal_ takes the record, so a save before any event keeps it.
  void restore() {
    if (!window_) return;
    auto states = read_file(path_);
    auto it = states.find(label_);
    if (it == states.end()) return;
    const auto& r = it->second;
    if (r.decorated) gtk_window_set_decorated(window_, *r.decorated);
    gtk_window_resize(window_, r.width, r.height);
    gtk_window_set_default_size(window_, r.width, r.height);
    if (r.x && r.y && on_some_monitor(window_, *r.x, *r.y, r.width, r.height)) gtk_window_move(window_, *r.x, *r.y);
    if (r.maximized) gtk_window_maximize(window_);
    if (r.fullscreen) gtk_window_fullscreen(window_);
    // A hidden state is never applied: the window shows as configured.
    normal_ = r;
  }

  void changed() {
    if (!window_) return;
    // Geometry is recorded only while the window is mapped and unframed.
    if (!framed() && gtk_widget_get_mapped(GTK_WIDGET(window_))) {
      int w, h, x, y;
      gtk_window_get_size(window_, &w, &h);
      gtk_window_get_position(window_, &x, &y);
      if (w > 0 && h > 0) {
        normal_.width = w;
        normal_.height = h;
        normal_.x = x;
        normal_.y = y;
      }
    }
    // Debounce: the first event starts the timer. Later events inside the 300 ms only refresh
    // normal_, and one save follows.
    if (pending_) return;
    pending_ = g_timeout_add(kSettleMs, +[](gpointer self) -> gboolean {
      auto* p = static_cast<WindowStatePlugin*>(self);
      // Cleared before saving so the next change schedules a new timer; G_SOURCE_REMOVE makes it
      // run once.
      p->pending_ = 0;
      p->save();
      return G_SOURCE_REMOVE;
    }, this);
  }

  void cancel_pending() {
    if (pending_) g_source_remove(pending_);
    pending_ = 0;
  }

  void save() {
    if (!window_) return;
    WindowStateRecord r = normal_;
    // When no positive size has been recorded, the window's current size is used.
    if (r.width <= 0 || r.height <= 0) {
      gtk_window_get_size(window_, &r.width, &r.height);
    }
    r.maximized = flags_ & GDK_WINDOW_STATE_MAXIMIZED;
    r.fullscreen = flags_ & GDK_WINDOW_STATE_FULLSCREEN;
    r.visible = gtk_widget_get_visible(GTK_WIDGET(window_));
    r.decorated = gtk_window_get_decorated(window_);
    // Rereading keeps the entries of other labels; the write's result is not checked.
    auto states = read_file(path_);
    states[label_] = r;
    write_window_state_file(path_, write_window_states(states));
  }

  GtkWindow* window_ = nullptr;
  std::string label_;
  std::filesystem::path path_;
  // Zero until the first window-state-event.
  GdkWindowState flags_ = GdkWindowState(0);
  // Last unframed size and position, the base for every save.
  WindowStateRecord normal_;
  // GLib source id of the pending save, or 0 when none is scheduled.
  guint pending_ = 0;
};

}  // namespace

std::unique_ptr<Plugin> make_window_state_plugin() { return std::make_unique<WindowStatePlugin>(); }

}  // namespace corvane::shell::plugins
