// The yardstick of the start-up bench: a bare WebKitGTK window that loads one
// static page from a custom scheme, started and automated the way the
// launcher is (--automation, the window's own view handed to WebDriver).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

static const char kPage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title></head>"
    "<body><p>bare page</p></body></html>";

static WebKitWebView* g_view;

static void serve(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, nullptr);
  webkit_uri_scheme_request_finish(request, stream, sizeof kPage - 1, "text/html");
  g_object_unref(stream);
}

static WebKitWebView* hand_view(WebKitAutomationSession*, gpointer) { return g_view; }

static void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  g_signal_connect(session, "create-web-view", G_CALLBACK(hand_view), nullptr);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  bool automation = false;
  for (int i = 1; i < argc; ++i) automation |= std::strcmp(argv[i], "--automation") == 0;

  WebKitWebContext* context = webkit_web_context_new();
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "bench");
  webkit_web_context_register_uri_scheme(context, "bench", serve, nullptr, nullptr);
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(automation_started), nullptr);
  }
  g_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "is-controlled-by-automation",
                                        automation ? TRUE : FALSE, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g_view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(g_view, "bench://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
