// The yardsticks of the start-up bench: a bare WebKitGTK window that loads one
// page from a custom scheme, started and automated the way the launcher is
// (--automation, the window's own view handed to WebDriver).
//   bare-webview [--automation]                 one static line, no script
//   bare-webview [--automation] --folder DIR    DIR/index.html and the files
//                                               beside it (the React floor)
// With CORVANE_STARTUP_TRACE naming a file, the steps of its start are
// written there as the launcher writes its own.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

// The whole page served when no --folder is given; the length handed to WebKit is sizeof kPage -
// 1, which leaves out the terminating NUL.
static const char kPage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title></head>"
    "<body><p>bare page</p></body></html>";

// Set once in main before the main loop starts, then handed to every automation session that asks
// for a view, so WebDriver drives this window's own view.
static WebKitWebView* g_view;
static std::string g_folder;
// Stays -1 unless CORVANE_STARTUP_TRACE names a file that opened; mark writes nothing in that
// case.
static int g_trace = -1;

// Appends one line: wall-clock microseconds since the epoch, then the step. For example, 12 s and
// 345678 ns gives "12000345 step". The write's result is discarded, so a failed trace write never
// stops the start.
static void mark(const std::string& step) {
  if (g_trace < 0) return;
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  std::string line = std::to_string(static_cast<long long>(t.tv_sec) * 1000000 + t.tv_nsec / 1000) + " " + step + "\n";
  (void)!write(g_trace, line.data(), line.size());
}

// Runs before main as a constructor, so "process start" is stamped ahead of gtk_init. If open
// fails, g_trace stays negative and every later mark is a no-op.
[[gnu::constructor]] static void open_trace() {
  const char* path = std::getenv("CORVANE_STARTUP_TRACE");
  if (!path || !*path) return;
  g_trace = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  mark("process start");
}

// Picks the type by file-name suffix, taking the first match in table order. "app.js" gives the
// JavaScript type; an unlisted suffix gives application/octet-stream.
static const char* content_type(const std::string& path) {
  struct Row {
    const char *ext, *type;
  };
  static const Row rows[] = {{".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
                             {".css", "text/css; charset=utf-8"},   {".woff2", "font/woff2"},
                             {".png", "image/png"},                 {".svg", "image/svg+xml"}};
  for (const auto& r : rows) {
    std::size_t n = std::strlen(r.ext);
    if (path.size() >= n && path.compare(path.size() - n, n, r.ext) == 0) return r.type;
  }
  return "application/octet-stream";
}

// Finishes the request with a not-found error, so the page sees a failed load instead of a request
// left pending.
static void fail(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not served");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

static void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  mark("request " + path);
  if (g_folder.empty()) {
    GInputStream* stream = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, nullptr);
    webkit_uri_scheme_request_finish(request, stream, sizeof kPage - 1, "text/html");
    g_object_unref(stream);
    return;
  }
  // A bare origin or "/" maps to the folder's index.html.
  if (path.empty() || path == "/") path = "/index.html";
  // Any path containing ".." is refused before it is joined to the folder.
  if (path.find("..") != std::string::npos) return fail(request);
  std::ifstream in(g_folder + path, std::ios::binary);
  if (!in) return fail(request);
  // The file's bytes stay in a heap string that the GBytes owns. Its free function deletes the
  // string once the last reference is dropped, so the data outlives this call while WebKit still
  // reads the stream.
  auto* body = new std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto size = body->size();
  GBytes* bytes =
      g_bytes_new_with_free_func(body->data(), size, +[](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), content_type(path));
  g_object_unref(stream);
  g_bytes_unref(bytes);
  mark("served " + std::to_string(size) + " " + path);
}

static WebKitWebView* hand_view(WebKitAutomationSession*, gpointer) { return g_view; }

// Each new session gets a create-web-view handler, so WebDriver's request for a view is answered
// with the existing g_view instead of a fresh one.
static void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  g_signal_connect(session, "create-web-view", G_CALLBACK(hand_view), nullptr);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  mark("gtk ready");
  bool automation = false;
  for (int i = 1; i < argc; ++i) {
    automation |= std::strcmp(argv[i], "--automation") == 0;
    // --folder consumes the next argument; a trailing --folder with nothing after it is ignored.
    if (std::strcmp(argv[i], "--folder") == 0 && i + 1 < argc) g_folder = argv[++i];
  }

  WebKitWebContext* context = webkit_web_context_new();
  // Registered as the launcher registers its own scheme.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "bench");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bench");
  webkit_web_context_register_uri_scheme(context, "bench", serve, nullptr, nullptr);
  // Automation is allowed on the context only when --automation was passed.
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(automation_started), nullptr);
  }
  mark("web context");
  // is-controlled-by-automation is set here at construction, alongside the shared context.
  g_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "is-controlled-by-automation",
                                        automation ? TRUE : FALSE, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g_view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // Returning FALSE lets GTK's other map-event handlers still run.
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     mark("window mapped");
                     return FALSE;
                   }),
                   nullptr);
  mark("window made");
  // The load is queued before the window is shown, so the first request can be traced before or
  // after "window mapped".
  webkit_web_view_load_uri(g_view, "bench://localhost/index.html");
  gtk_widget_show_all(window);
  mark("window shown");
  gtk_main();
  return 0;
}
