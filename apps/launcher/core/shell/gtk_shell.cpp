// The shell on GTK 3 + WebKitGTK 4.1: the App the concerns see, the window
// main with its web view, the page protocol on our own scheme, the call
// channel with asynchronous replies, events to the page, and automation.
#include <glib-unix.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "build_config.h"
#include "lib/runtime.h"
#include "lib/startup_trace.h"
#include "shell/builder.h"
#include "shell/events.h"
#include "shell/invoke_key.h"
#include "shell/ipc.h"
#include "shell/local_standins.h"
#include "shell/page_recovery.h"
#include "shell/page_api.h"
#include "shell/plugins/plugins.h"
#include "shell/tray.h"

namespace corvane::shell {

namespace {

// The name of the call channel's message handler (in kChannelWorld).
constexpr const char* kChannel = "corvane";
// Width of the invisible strips along the edges of the undecorated window
// that resize it.
constexpr int kResizeBorder = 5;
constexpr int kResizeCorner = 12;

std::filesystem::path xdg_dir(const char* var, const char* fallback_under_home) {
  const char* v = std::getenv(var);
  if (v && *v == '/') return v;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : "/") / fallback_under_home;
}

// The program's end handler, run once from whichever way out comes first.
class EndOnce {
 public:
  explicit EndOnce(EndHandler handler) : handler_(std::move(handler)) {}
  void run() {
    if (!done_.exchange(true) && handler_) handler_();
  }

 private:
  EndHandler handler_;
  std::atomic<bool> done_{false};
};

// The end handler of the running shell, for the one way out that skips the
// end of run(): a lost X display connection, on which GDK's handler ends the
// process at once.
EndOnce* g_end_on_display_lost = nullptr;
#ifdef GDK_WINDOWING_X11
XIOErrorHandler g_toolkit_io_error = nullptr;

int on_display_lost(Display* display) {
  if (g_end_on_display_lost) g_end_on_display_lost->run();
  // GDK's own handler says why and ends the process.
  if (g_toolkit_io_error) g_toolkit_io_error(display);
  std::_Exit(1);
}
#endif

// A tray facility without a tray: every creation yields no item.
class NoTrayHost final : public TrayHost {
 public:
  std::shared_ptr<TrayItem> create(const std::string&, const TrayIcon&, const std::string&,
                                   const std::vector<TrayMenuItem>&, TrayMenuHandler) override {
    return nullptr;
  }
  std::shared_ptr<TrayItem> by_id(const std::string&) override { return nullptr; }
  bool shown(const std::string&) override { return false; }
};

}  // namespace

class GtkShell;

// The handle of the window main that the concerns hold. Requests are carried
// out on the main thread and not waited for.
class MainWindowHandle final : public Window {
 public:
  explicit MainWindowHandle(GtkShell& shell) : shell_(shell) {}
  std::string label() const override { return std::string(kMainLabel); }
  void show() override;
  void hide() override;
  void set_focus() override;

 private:
  GtkShell& shell_;
};

// The answer channel of one page call. The WebKit objects are touched only on
// the main thread.
class PageReply final : public Reply {
 public:
  PageReply(GtkShell& shell, WebKitScriptMessageReply* reply, JSCContext* context);
  ~PageReply() override;

 protected:
  void deliver(bool ok, std::string payload) override;

 private:
  GtkShell& shell_;
  std::mutex mu_;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

class GtkShell final : public Shell, public App {
 public:
  GtkShell(ShellBuilder&& b, ShellContext ctx)
      : ctx_(std::move(ctx)),
        key_(std::move(b.key_)),
        plugins_(std::move(b.plugins_)),
        window_event_(std::move(b.window_event_)),
        invoke_(std::move(b.invoke_)),
        setup_(std::move(b.setup_)),
        end_(std::move(b.end_)),
        automation_(b.automation_),
        local_standins_(b.local_standins_),
        main_thread_(std::this_thread::get_id()) {
    for (auto& s : b.states_) s(states());
  }

  // The program never ends its shell before exit; a test that builds several
  // does, and the window it leaves behind must not call back into this one.
  ~GtkShell() override {
    if (window_) g_signal_handlers_disconnect_by_data(window_, this);
    if (view_) g_signal_handlers_disconnect_by_data(view_, this);
  }

  std::expected<void, std::string> prepare();

  // ---- App ----
  void emit(const std::string& event, const nlohmann::ordered_json& payload) override {
    // A text that is not UTF-8 goes out replaced rather than ending the caller.
    std::string text = payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    for (auto& l : events_.native_listeners(event)) l(text);
    send_to_page(event, std::move(text), std::nullopt);
  }
  void listen(const std::string& event, NativeListener handler) override {
    events_.add_native_listener(event, std::move(handler));
  }
  std::shared_ptr<Window> window(const std::string& label) override {
    if (label != kMainLabel) return nullptr;
    std::lock_guard lock(window_mu_);
    return main_handle_;
  }
  void run_on_main(std::function<void()> fn) override {
    auto* boxed = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        boxed, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }
  void run_on_main_and_wait(std::function<void()> fn) override {
    if (on_main_thread()) {
      fn();
      return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    run_on_main([&] {
      fn();
      done.set_value();
    });
    finished.wait();
  }
  void exit(int code) override {
    exit_code_ = code;
    run_on_main([this] {
      if (loop_) g_main_loop_quit(loop_);
    });
  }
  TrayHost& tray() override { return *tray_; }

  // ---- Shell ----
  App& app() override { return *this; }
  int run() override;

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  GtkWindow* gtk_window() const { return window_ ? GTK_WINDOW(window_) : nullptr; }

 private:
  void create_main_window();
  void add_resize_handles(GtkOverlay* overlay);
  void send_to_page(const std::string& event, std::string payload_json, std::optional<std::string> to_label);
  void deliver_to_page(const std::string& event, const std::string& payload_json,
                       const std::optional<std::string>& to_label);
  void window_event(WindowEventKind kind, bool* prevented = nullptr);
  Plugin* plugin_by_name(std::string_view name);
  void read_message(JSCValue* value, const char* uri, std::shared_ptr<PageReply> answer);
  void schedule_inbox();
  void take_from_inbox();

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  void show_page_failed_dialog();

 public:
  // Main thread: loads the start page again if the shell gave up on it.
  void revive_page();

 private:

  ShellContext ctx_;
  std::string key_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::unique_ptr<Plugin> event_plugin_, window_plugin_, app_plugin_;
  WindowEventHandler window_event_;
  InvokeHandler invoke_;
  SetupHandler setup_;
  EndOnce end_;
  bool automation_;
  bool local_standins_;
  std::thread::id main_thread_;

  EventRegistry events_;
  std::shared_ptr<IpcRouter> router_;

  // Call messages that wait behind a long one, in the order they came (main
  // thread only). One long message is read per main-loop turn, and while its
  // envelope is read on a worker, later calls wait here, so that calls keep
  // their order.
  struct Incoming {
    JSCValue* value;  // a reference of our own
    std::string uri;
    std::shared_ptr<PageReply> answer;
    bool long_message;
  };
  std::deque<Incoming> inbox_;
  bool inbox_scheduled_ = false;
  bool inbox_reading_ = false;  // a long message's envelope is being read on a worker
  std::unique_ptr<TrayHost> tray_;

  GMainLoop* loop_ = nullptr;
  std::atomic<int> exit_code_{0};
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::vector<GtkWidget*> resize_handles_;
  std::mutex window_mu_;
  std::shared_ptr<MainWindowHandle> main_handle_;
  int last_width_ = 0, last_height_ = 0, last_x_ = 0, last_y_ = 0;
  std::string start_url_;
  PageRecovery page_recovery_;
};

// ---- MainWindowHandle ----

void MainWindowHandle::show() {
  shell_.run_on_main([s = &shell_] {
    s->revive_page();
    if (auto* w = s->gtk_window()) {
      gtk_widget_show(GTK_WIDGET(w));
      gtk_window_deiconify(w);
    }
  });
}

void MainWindowHandle::hide() {
  shell_.run_on_main([s = &shell_] {
    if (auto* w = s->gtk_window()) gtk_widget_hide(GTK_WIDGET(w));
  });
}

void MainWindowHandle::set_focus() {
  shell_.run_on_main([s = &shell_] {
    auto* w = s->gtk_window();
    if (!w) return;
    guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
    // Window managers that prevent focus stealing ignore a request without a
    // real timestamp; a second launch has no user event of ours to take one from.
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    if (gdk && GDK_IS_X11_WINDOW(gdk)) time = gdk_x11_get_server_time(gdk);
#endif
    gtk_window_present_with_time(w, time);
  });
}

// ---- page recovery ----

void GtkShell::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                         gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || view != s->view_) return;
  if (s->page_recovery_.web_process_died(PageRecovery::Clock::now()) == PageRecovery::Action::GiveUp) {
    s->show_page_failed_dialog();
    return;
  }
  webkit_web_view_load_uri(view, s->start_url_.c_str());
}

void GtkShell::revive_page() {
  if (view_ && page_recovery_.revive()) webkit_web_view_load_uri(view_, start_url_.c_str());
}

void GtkShell::show_page_failed_dialog() {
  GtkWidget* dialog = gtk_message_dialog_new(window_ ? GTK_WINDOW(window_) : nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
                                             GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                                             "The launcher’s window stopped working");
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(dialog), "%s",
      "Its page ended unexpectedly several times in a row. Your session and the running Bridges are unaffected. "
      "Open the launcher again to reload the window.");
  if (window_) gtk_window_set_title(GTK_WINDOW(dialog), gtk_window_get_title(GTK_WINDOW(window_)));
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

// ---- PageReply ----

PageReply::PageReply(GtkShell& shell, WebKitScriptMessageReply* reply, JSCContext* context)
    : shell_(shell), reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}

PageReply::~PageReply() {
  // A call that nobody answered still settles the page's promise.
  if (!answered()) reject("the call ended without an answer");
}

void PageReply::deliver(bool ok, std::string payload) {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  {
    std::lock_guard lock(mu_);
    reply = std::exchange(reply_, nullptr);
    context = std::exchange(context_, nullptr);
  }
  if (!reply) return;
  std::string text = ok ? "{\"ok\":true,\"value\":" + payload + "}"
                        : nlohmann::json{{"ok", false}, {"error", std::move(payload)}}.dump(
                              -1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto send = [reply, context, text = std::move(text)] {
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    startup_trace::mark("answer");
    g_object_unref(value);
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  };
  if (shell_.on_main_thread()) {
    send();
  } else {
    shell_.run_on_main(std::move(send));
  }
}

// ---- GtkShell ----

Plugin* GtkShell::plugin_by_name(std::string_view name) {
  if (name == "event") return event_plugin_.get();
  if (window_plugin_ && window_plugin_->name() == name) return window_plugin_.get();
  if (app_plugin_ && app_plugin_->name() == name) return app_plugin_.get();
  for (auto& p : plugins_)
    if (p->name() == name) return p.get();
  return nullptr;
}

std::expected<void, std::string> GtkShell::prepare() {
  if (!ctx_.pages) return std::unexpected(std::string("no asset store"));
  if (!ctx_.check_plugin_command) return std::unexpected(std::string("no permission check"));
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open the display"));
  startup_trace::mark("gtk ready");

  // Plug-ins in registration order; the single-instance plug-in may hand
  // over to a running instance and end this process here.
  for (auto& p : plugins_) {
    p->initialize(*this);
    if (startup_trace::on()) startup_trace::mark("plug-in " + std::string(p->name()));
  }

  event_plugin_ = make_event_plugin(events_, [this](const std::string& event, std::string payload,
                                                    std::optional<std::string> to) {
    send_to_page(event, std::move(payload), std::move(to));
  });
  window_plugin_ = plugins::make_window_commands_plugin();
  app_plugin_ = plugins::make_app_commands_plugin(ctx_.identity.package_name, ctx_.identity.version_text);

  router_ = std::make_shared<IpcRouter>(IpcRouter::Deps{
      this, key_, ctx_.check_plugin_command, [this](std::string_view n) { return plugin_by_name(n); }, invoke_});

  std::string id(build::kApplicationId);
  auto data_dir = xdg_dir("XDG_DATA_HOME", ".local/share") / id / "webview";
  auto cache_dir = xdg_dir("XDG_CACHE_HOME", ".cache") / id / "webview";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  if (local_standins_) use_local_standins(context_);
  // The pages never leave their one document, so a back-forward cache would hold nothing; a small
  // memory cache keeps what the page preloads (the first screen's font and mark) until it is used.
  // Without one, each preload is dropped at once, fetched again when used, and holds up the first paint.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme.data());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme.data());
  webkit_web_context_register_uri_scheme(context_, kScheme.data(), &GtkShell::on_scheme_request, this, nullptr);
  startup_trace::mark("web context");

  // Automation only when asked for on the command line; WebKit refuses it otherwise.
  if (automation_) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(&GtkShell::on_automation_started), this);
  }

  content_ = webkit_user_content_manager_new();
  const char* allow[] = {"app://localhost/*", nullptr};
  auto add_script = [&](const std::string& source) {
    WebKitUserScript* s = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content_, s);
    webkit_user_script_unref(s);
  };
  add_script(core_page_api_script(ctx_.with_global_page_api));
  for (auto& p : plugins_) {
    auto script = p->page_script();
    if (!script.empty()) add_script(script);
  }
  // The call channel lives in a script world of its own: page scripts, in the
  // top frame or any other, cannot post to it, so every call passes the
  // channel script's bound in the web process before WebKit copies it into
  // this one on the main loop.
  WebKitUserScript* channel =
      webkit_user_script_new_for_world(call_channel_script(key_).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kChannelWorld, allow, nullptr);
  webkit_user_content_manager_add_script(content_, channel);
  webkit_user_script_unref(channel);
  g_signal_connect(content_, "script-message-with-reply-received::corvane", G_CALLBACK(&GtkShell::on_script_message),
                   this);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content_, kChannel, kChannelWorld))
    return std::unexpected(std::string("cannot register the call channel"));

  startup_trace::mark("page scripts");
  tray_ = make_appindicator_tray_host();
  if (!tray_) tray_ = std::make_unique<NoTrayHost>();
  startup_trace::mark("tray host");
  return {};
}

int GtkShell::run() {
  loop_ = g_main_loop_new(nullptr, FALSE);
  run_on_main([this] {
    startup_trace::mark("main loop");
    create_main_window();
    if (setup_) setup_(*this);
    startup_trace::mark("setup step");
  });
  // SIGTERM, SIGINT (Ctrl-C in a terminal) and SIGHUP quit as the tray's Quit
  // does: the loop ends with code 0 and the program's own end runs. GLib only
  // notes the signal in its handler; this runs on the loop.
  std::vector<guint> signal_sources;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    signal_sources.push_back(g_unix_signal_add(sig, +[](gpointer self) -> gboolean {
      auto* s = static_cast<GtkShell*>(self);
      s->exit_code_ = 0;
      if (s->loop_) g_main_loop_quit(s->loop_);
      return G_SOURCE_CONTINUE;
    }, this));
  }
#ifdef GDK_WINDOWING_X11
  // GDK ends the process at once when the X connection is lost (the display
  // went away): the end handler runs first, as at any other end.
  g_end_on_display_lost = &end_;
  if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
    XIOErrorHandler previous = XSetIOErrorHandler(&on_display_lost);
    if (previous != &on_display_lost) g_toolkit_io_error = previous;
  }
#endif
  g_main_loop_run(loop_);
  for (guint id : signal_sources) g_source_remove(id);
  for (auto& p : plugins_) p->shutdown(*this);
  g_main_loop_unref(loop_);
  loop_ = nullptr;
  end_.run();
  g_end_on_display_lost = nullptr;
  return exit_code_;
}

void GtkShell::window_event(WindowEventKind kind, bool* prevented) {
  WindowEvent ev(kind);
  std::shared_ptr<MainWindowHandle> handle;
  {
    std::lock_guard lock(window_mu_);
    handle = main_handle_;
  }
  if (window_event_ && handle) window_event_(*this, *handle, ev);
  if (prevented) *prevented = ev.close_prevented();
}

void GtkShell::create_main_window() {
  const WindowSettings& cfg = ctx_.window;

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, build::kDevBuild);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                       content_, "settings", settings, "is-controlled-by-automation",
                                       automation_ ? TRUE : FALSE, nullptr));
  g_object_unref(settings);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(window_);
  gtk_window_set_title(win, cfg.title.c_str());
  gtk_window_set_default_size(win, cfg.width, cfg.height);
  GdkGeometry geometry{};
  geometry.min_width = cfg.min_width;
  geometry.min_height = cfg.min_height;
  gtk_window_set_geometry_hints(win, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_decorated(win, cfg.decorations ? TRUE : FALSE);
  gtk_window_set_resizable(win, cfg.resizable ? TRUE : FALSE);
  if (ctx_.icon.rgba.size() ==
      static_cast<std::size_t>(ctx_.icon.width * ctx_.icon.height * 4)) {
    GBytes* pixels = g_bytes_new_static(ctx_.icon.rgba.data(), ctx_.icon.rgba.size());
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, ctx_.icon.width,
                                                ctx_.icon.height,
                                                ctx_.icon.width * 4);
    gtk_window_set_icon(win, icon);
    g_object_unref(icon);
    g_bytes_unref(pixels);
  }

  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view_));
  if (!cfg.decorations && cfg.resizable) add_resize_handles(GTK_OVERLAY(overlay));
  gtk_container_add(GTK_CONTAINER(window_), overlay);

  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     bool prevented = false;
                     static_cast<GtkShell*>(self)->window_event(WindowEventKind::CloseRequested, &prevented);
                     return prevented ? TRUE : FALSE;
                   }),
                   this);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* s = static_cast<GtkShell*>(self);
                     {
                       std::lock_guard lock(s->window_mu_);
                       s->main_handle_.reset();
                     }
                     s->window_ = nullptr;
                     s->view_ = nullptr;
                     // The only window is gone: nothing is left to show.
                     if (s->loop_) g_main_loop_quit(s->loop_);
                   }),
                   this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<GtkShell*>(self)->window_event(WindowEventKind::Focused);
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<GtkShell*>(self)->window_event(WindowEventKind::Unfocused);
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "configure-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventConfigure* e, gpointer self) -> gboolean {
                     auto* s = static_cast<GtkShell*>(self);
                     if (e->width != s->last_width_ || e->height != s->last_height_) {
                       s->last_width_ = e->width;
                       s->last_height_ = e->height;
                       s->window_event(WindowEventKind::Resized);
                     }
                     if (e->x != s->last_x_ || e->y != s->last_y_) {
                       s->last_x_ = e->x;
                       s->last_y_ = e->y;
                       s->window_event(WindowEventKind::Moved);
                     }
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e, gpointer self) -> gboolean {
                     auto* s = static_cast<GtkShell*>(self);
                     bool framed = e->new_window_state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN |
                                                          GDK_WINDOW_STATE_TILED);
                     for (auto* h : s->resize_handles_) gtk_widget_set_visible(h, !framed);
                     return FALSE;
                   }),
                   this);

  g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     // A new document: the old page's callbacks are gone.
                     if (event == WEBKIT_LOAD_COMMITTED) static_cast<GtkShell*>(self)->events_.clear_page_listeners();
                   }),
                   this);
  // window.close() from the page is a close request like any other.
  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                     auto* s = static_cast<GtkShell*>(self);
                     if (s->window_) gtk_window_close(GTK_WINDOW(s->window_));
                   }),
                   this);

  {
    std::lock_guard lock(window_mu_);
    main_handle_ = std::make_shared<MainWindowHandle>(*this);
  }
  window_plugin_->window_created(*this, *main_handle_, window_);
  app_plugin_->window_created(*this, *main_handle_, window_);
  for (auto& p : plugins_) p->window_created(*this, *main_handle_, window_);

  // A web process that dies (a crash, the memory killer) takes only the page
  // with it: the program's own start page is loaded again.
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&GtkShell::on_web_process_terminated), this);

  if (startup_trace::on()) {
    g_signal_connect(window_, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                       startup_trace::mark("window mapped");
                       return FALSE;
                     }),
                     nullptr);
    startup_trace::mark("window made");
  }

  start_url_ = std::string(kOwnOrigin) + "/" + cfg.url;
  webkit_web_view_load_uri(view_, start_url_.c_str());

  gtk_widget_show(overlay);
  gtk_widget_show(GTK_WIDGET(view_));
  if (cfg.visible) {
    gtk_widget_show(window_);
    if (cfg.focus) gtk_window_present(win);
  }
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  startup_trace::mark("window shown");
}

void GtkShell::add_resize_handles(GtkOverlay* overlay) {
  struct Edge {
    GdkWindowEdge edge;
    GtkAlign h, v;
    int w, hgt;
    const char* cursor;
  };
  const Edge edges[] = {
      {GDK_WINDOW_EDGE_NORTH, GTK_ALIGN_FILL, GTK_ALIGN_START, -1, kResizeBorder, "n-resize"},
      {GDK_WINDOW_EDGE_SOUTH, GTK_ALIGN_FILL, GTK_ALIGN_END, -1, kResizeBorder, "s-resize"},
      {GDK_WINDOW_EDGE_WEST, GTK_ALIGN_START, GTK_ALIGN_FILL, kResizeBorder, -1, "w-resize"},
      {GDK_WINDOW_EDGE_EAST, GTK_ALIGN_END, GTK_ALIGN_FILL, kResizeBorder, -1, "e-resize"},
      {GDK_WINDOW_EDGE_NORTH_WEST, GTK_ALIGN_START, GTK_ALIGN_START, kResizeCorner, kResizeCorner, "nw-resize"},
      {GDK_WINDOW_EDGE_NORTH_EAST, GTK_ALIGN_END, GTK_ALIGN_START, kResizeCorner, kResizeCorner, "ne-resize"},
      {GDK_WINDOW_EDGE_SOUTH_WEST, GTK_ALIGN_START, GTK_ALIGN_END, kResizeCorner, kResizeCorner, "sw-resize"},
      {GDK_WINDOW_EDGE_SOUTH_EAST, GTK_ALIGN_END, GTK_ALIGN_END, kResizeCorner, kResizeCorner, "se-resize"},
  };
  for (const auto& e : edges) {
    // An event box with a window of its own, drawn as nothing: it takes the
    // pointer along the edge and starts a resize drag.
    GtkWidget* box = gtk_event_box_new();
    gtk_widget_set_app_paintable(box, TRUE);
    gtk_widget_set_halign(box, e.h);
    gtk_widget_set_valign(box, e.v);
    gtk_widget_set_size_request(box, e.w, e.hgt);
    gtk_widget_add_events(box, GDK_BUTTON_PRESS_MASK);
    g_object_set_data(G_OBJECT(box), "corvane-edge", GINT_TO_POINTER(static_cast<int>(e.edge)));
    g_object_set_data(G_OBJECT(box), "corvane-cursor", const_cast<char*>(e.cursor));
    g_signal_connect(box, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer) -> gboolean { return TRUE; }),
                     nullptr);
    g_signal_connect(box, "realize", G_CALLBACK(+[](GtkWidget* w, gpointer) {
                       auto* name = static_cast<const char*>(g_object_get_data(G_OBJECT(w), "corvane-cursor"));
                       GdkCursor* c = gdk_cursor_new_from_name(gtk_widget_get_display(w), name);
                       if (c) {
                         gdk_window_set_cursor(gtk_widget_get_window(w), c);
                         g_object_unref(c);
                       }
                     }),
                     nullptr);
    g_signal_connect(box, "button-press-event",
                     G_CALLBACK(+[](GtkWidget* w, GdkEventButton* ev, gpointer) -> gboolean {
                       if (ev->button != GDK_BUTTON_PRIMARY || ev->type != GDK_BUTTON_PRESS) return FALSE;
                       auto edge = static_cast<GdkWindowEdge>(
                           GPOINTER_TO_INT(g_object_get_data(G_OBJECT(w), "corvane-edge")));
                       gtk_window_begin_resize_drag(GTK_WINDOW(gtk_widget_get_toplevel(w)), edge, ev->button,
                                                    static_cast<int>(ev->x_root), static_cast<int>(ev->y_root),
                                                    ev->time);
                       return TRUE;
                     }),
                     nullptr);
    gtk_overlay_add_overlay(overlay, box);
    gtk_widget_show(box);
    resize_handles_.push_back(box);
  }
}

void GtkShell::send_to_page(const std::string& event, std::string payload_json,
                            std::optional<std::string> to_label) {
  run_on_main([this, event, payload = std::move(payload_json), to = std::move(to_label)] {
    deliver_to_page(event, payload, to);
  });
}

void GtkShell::deliver_to_page(const std::string& event, const std::string& payload_json,
                               const std::optional<std::string>& to_label) {
  if (!view_) return;
  auto targets = events_.page_targets(event, to_label);
  if (targets.empty()) return;
  nlohmann::json list = nlohmann::json::array();
  for (const auto& t : targets) list.push_back({t.handler, t.event_id});
  // Event name, targets and payload travel as arguments, never as script text.
  static constexpr const char* kBody =
      "var internals = window.__CORVANE_INTERNALS__;"
      "if (!internals) return;"
      "var payload = JSON.parse(p);"
      "JSON.parse(l).forEach(function (t) {"
      "  try { internals.runCallback(t[0], { event: e, id: t[1], payload: payload }); }"
      "  catch (err) { setTimeout(function () { throw err; }); }"
      "});";
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "e", g_variant_new_string(event.c_str()));
  g_variant_builder_add(&args, "{sv}", "l", g_variant_new_string(list.dump().c_str()));
  g_variant_builder_add(&args, "{sv}", "p", g_variant_new_string(payload_json.c_str()));
  webkit_web_view_call_async_javascript_function(view_, kBody, -1, g_variant_builder_end(&args), nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
}

gboolean GtkShell::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                     gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  auto answer = std::make_shared<PageReply>(*self, reply, jsc_value_get_context(value));
  // WebKit does not say which frame posted: the channel and its key exist
  // only in the channel script's world of the top frame of our own origin, and
  // the main frame never leaves it.
  const char* uri = self->view_ ? webkit_web_view_get_uri(self->view_) : nullptr;
  if (!jsc_value_is_string(value)) {
    answer->reject(std::string(kRefusedMessage));
    return TRUE;
  }
  // The channel script sends nothing over the bound; should a message still
  // be, its length is read off the string where it is, and only a message
  // within the bound is turned into UTF-8 and read.
  JSCValue* length = jsc_value_object_get_property(value, "length");
  const double units = length && jsc_value_is_number(length) ? jsc_value_to_double(length) : -1;
  if (length) g_object_unref(length);
  if (!(units >= 0 && units <= static_cast<double>(kMaxMessageUnits))) {
    answer->reject(std::string(kRefusedTooLarge));
    return TRUE;
  }
  const bool long_message = units > static_cast<double>(kInlineMessageUnits);
  if (!long_message && self->inbox_.empty() && !self->inbox_reading_) {
    self->read_message(value, uri, std::move(answer));
    return TRUE;
  }
  self->inbox_.push_back({JSC_VALUE(g_object_ref(value)), uri ? uri : "", std::move(answer), long_message});
  self->schedule_inbox();
  return TRUE;
}

// A short message: read and handed over at once.
void GtkShell::read_message(JSCValue* value, const char* uri, std::shared_ptr<PageReply> answer) {
  char* text = jsc_value_to_string(value);
  if (startup_trace::on()) {
    // The command's name only: the message also carries the page's key.
    std::string_view m(text ? text : "");
    auto at = m.find("\"cmd\":\"");
    m = at == std::string_view::npos ? std::string_view{} : m.substr(at + 7);
    startup_trace::mark("call " + std::string(m.substr(0, m.find('"'))));
  }
  router_->route(uri ? uri : "", text ? text : "", std::move(answer));
  g_free(text);
}

void GtkShell::schedule_inbox() {
  if (inbox_scheduled_ || inbox_reading_ || inbox_.empty()) return;
  inbox_scheduled_ = true;
  run_on_main([this] {
    inbox_scheduled_ = false;
    take_from_inbox();
  });
}

// One main-loop turn of the inbox: the short messages at its front, then at
// most one long one, whose envelope is read on a worker; the rest waits for
// a later turn.
void GtkShell::take_from_inbox() {
  while (!inbox_reading_ && !inbox_.empty()) {
    Incoming in = std::move(inbox_.front());
    inbox_.pop_front();
    if (!in.long_message) {
      read_message(in.value, in.uri.c_str(), std::move(in.answer));
      g_object_unref(in.value);
      continue;
    }
    char* text = jsc_value_to_string(in.value);
    g_object_unref(in.value);
    std::shared_ptr<const char> message(text, g_free);
    inbox_reading_ = true;
    LongMessageHops hops{[](std::function<void()> work) { runtime::spawn(std::move(work)); },
                         [this](std::function<void()> back) { run_on_main(std::move(back)); }, nullptr};
    read_long_message(router_, std::move(in.uri), std::move(message), std::move(in.answer), std::move(hops), [this] {
      inbox_reading_ = false;
      schedule_inbox();
    });
    return;
  }
}

void GtkShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // Only the window main is served, and only from the host localhost.
  if (webkit_uri_scheme_request_get_web_view(request) != self->view_ || !uri || !is_own_origin(uri)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not served");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  if (startup_trace::on()) startup_trace::mark(std::string("request ") + uri);
  PageResponse res = self->ctx_.pages->serve(uri);
  // The stream reads the decoded body where it is, without a copy.
  const auto size = res.body.size();
  auto* owned = new std::string(std::move(res.body));
  GBytes* body = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                            +[](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(res.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Set as a header too: the header set replaces what set_content_type records.
  soup_message_headers_append(headers, "Content-Type", res.content_type.c_str());
  if (res.content_security_policy)
    soup_message_headers_append(headers, "Content-Security-Policy", res.content_security_policy->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_response_set_content_type(response, res.content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  if (startup_trace::on()) startup_trace::mark("served " + std::to_string(size) + " " + uri);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // The window never leaves our own origin.
      if (!uri || !is_own_origin(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

void GtkShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  auto* s = static_cast<GtkShell*>(self);
  webkit_application_info_set_name(info, s->ctx_.identity.product_name.c_str());
  const auto& v = s->ctx_.identity;
  webkit_application_info_set_version(info, static_cast<guint64>(v.major), static_cast<guint64>(v.minor),
                                      static_cast<guint64>(v.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The session drives the window main itself; no other view is ever made.
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                     return static_cast<GtkShell*>(self)->view_;
                   }),
                   self);
}

// ---- ShellBuilder ----

ShellBuilder::ShellBuilder() : key_(generate_invoke_key()) {}
ShellBuilder::~ShellBuilder() = default;
ShellBuilder::ShellBuilder(ShellBuilder&&) noexcept = default;

ShellBuilder& ShellBuilder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}
ShellBuilder& ShellBuilder::on_window_event(WindowEventHandler handler) {
  window_event_ = std::move(handler);
  return *this;
}
ShellBuilder& ShellBuilder::invoke_handler(InvokeHandler handler) {
  invoke_ = std::move(handler);
  return *this;
}
ShellBuilder& ShellBuilder::setup(SetupHandler handler) {
  setup_ = std::move(handler);
  return *this;
}
ShellBuilder& ShellBuilder::on_end(EndHandler handler) {
  end_ = std::move(handler);
  return *this;
}
ShellBuilder& ShellBuilder::automation(bool allowed) {
  automation_ = allowed;
  return *this;
}
ShellBuilder& ShellBuilder::local_standins(bool allowed) {
  local_standins_ = allowed;
  return *this;
}

std::expected<std::unique_ptr<Shell>, std::string> ShellBuilder::build(ShellContext context) && {
  auto shell = std::make_unique<GtkShell>(std::move(*this), std::move(context));
  if (auto r = shell->prepare(); !r) return std::unexpected(r.error());
  return shell;
}

}  // namespace corvane::shell
