/*
 * Provides two built-in plug-ins, "window" and "app", which answer the calls made by the page
 * API's window and app helpers. WindowCommands keeps the GtkWindow of "main" once window_created
 * reports it. Each window command resolves its target label against that one stored pointer, so a
 * call made before the window exists, or naming any other label, is rejected. AppCommands answers
 * name and version from its constructor's strings and the identifier from the build configuration.
 */
#include "shell/plugins/core_commands.h"

#include <gtk/gtk.h>

#include "build_config.h"
#include "lib/text.h"
#include "shell/plugins/plugins.h"

namespace corvane::shell::plugins {
namespace {

class WindowCommands : public Plugin {
 public:
  std::string_view name() const override { return "window"; }

  void window_created(App&, Window& window, void* native_window) override {
    // Only the window labelled "main" is kept; any other window leaves main_ unchanged.
    if (window.label() == "main") main_ = static_cast<GtkWindow*>(native_window);
  }

  bool handle(App&, PluginCall call) override {
    static const char* const kCommands[] = {"minimize",     "toggle_maximize", "close",
                                            "start_dragging", "is_maximized",  "set_focus"};
    bool known = false;
    // An unknown command returns false before any argument is read, leaving the reply unanswered.
    for (const char* c : kCommands) known = known || call.command == c;
    if (!known) return false;

    // The calling window's label is the default. An explicit label argument overrides it but must
    // be a string, so {"label": 1} is rejected rather than ignored.
    std::string label = call.window_label;
    if (call.args.is_object() && call.args.contains("label")) {
      if (!call.args["label"].is_string()) {
        call.reply->reject("invalid args `label` for command `" + call.command + "`: expected a string");
        return true;
      }
      label = call.args["label"].get<std::string>();
    }
    // Only "main" resolves, and only after window_created has stored it; a label such as
    // "settings" is rejected with its quoted prefix.
    GtkWindow* w = label == "main" ? main_ : nullptr;
    if (!w) {
      call.reply->reject("window not found: " + text::quoted_prefix(label));
      return true;
    }
    const std::string& c = call.command;
    if (c == "minimize") {
      gtk_window_iconify(w);
    } else if (c == "toggle_maximize") {
      if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
      else gtk_window_maximize(w);
    } else if (c == "close") {
      // A close request like the window manager's: the window-event handler decides (it hides).
      gtk_window_close(w);
    } else if (c == "start_dragging") {
      start_dragging(w);
    } else if (c == "is_maximized") {
      // is_maximized is the one command that returns a value; it returns here so that the shared
      // resolve below does not answer a second time.
      call.reply->resolve(static_cast<bool>(gtk_window_is_maximized(w)));
      return true;
    } else if (c == "set_focus") {
      gtk_window_present_with_time(w, GDK_CURRENT_TIME);
    }
    // The remaining commands answer null once the GTK request has been made.
    call.reply->resolve(nullptr);
    return true;
  }

 private:
  // The page's mouse-down has already been taken by the web view; the move is
  // started from where the pointer is now, with the primary button.
  static void start_dragging(GtkWindow* w) {
    // A missing GdkWindow means the widget has no native window yet; the drag is skipped, and the
    // call still resolves.
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    if (!gdk) return;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return;
    gint x = 0, y = 0;
    // The pointer's root coordinates, which begin_move_drag takes as the drag's start.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // Zero means no event is being handled, so GDK_CURRENT_TIME is used instead.
    guint32 time = gtk_get_current_event_time();
    gtk_window_begin_move_drag(w, 1, x, y, time ? time : GDK_CURRENT_TIME);
  }

  GtkWindow* main_ = nullptr;
};

class AppCommands : public Plugin {
 public:
  AppCommands(std::string name, std::string version) : name_(std::move(name)), version_(std::move(version)) {}
  std::string_view name() const override { return "app"; }

  bool handle(App&, PluginCall call) override {
    // Each matching branch answers exactly once; the final else returns false without answering.
    if (call.command == "name") call.reply->resolve(name_);
    else if (call.command == "version") call.reply->resolve(version_);
    else if (call.command == "identifier") call.reply->resolve(std::string(build::kApplicationId));
    else return false;
    return true;
  }

 private:
  std::string name_, version_;
};

}  // namespace

std::unique_ptr<Plugin> make_window_commands_plugin() { return std::make_unique<WindowCommands>(); }
std::unique_ptr<Plugin> make_app_commands_plugin(std::string name, std::string version) {
  return std::make_unique<AppCommands>(std::move(name), std::move(version));
}

}  // namespace corvane::shell::plugins
