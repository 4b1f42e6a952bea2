// Tray facility as the concerns see it. The appindicator backend lives in
// shell/tray_appindicator.cpp; tests use a recording backend (tests/fakes).
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::shell {

struct TrayMenuItem {
  std::string id;    // empty for a separator
  std::string text;
  bool enabled = true;
  bool separator = false;
  bool operator==(const TrayMenuItem&) const = default;
};

// A decoded PNG file: the backend shows the file; width and height are what
// the decoder found in it.
struct TrayIcon {
  std::string path;  // absolute path of a PNG file
  int width = 0;
  int height = 0;
};

class TrayItem {
 public:
  virtual ~TrayItem() = default;
  virtual std::string id() const = 0;
  // Main thread only.
  virtual void set_icon(const TrayIcon& icon) = 0;
  // The hover text; backends without one show it as the item's title.
  virtual void set_tooltip(const std::string& text) = 0;
  // Replaces the whole menu; the menu handler given at creation stays.
  virtual void set_menu(const std::vector<TrayMenuItem>& menu) = 0;
};

// Called on the main thread with the id of the chosen menu item.
using TrayMenuHandler = std::function<void(const std::string& item_id)>;

class TrayHost {
 public:
  virtual ~TrayHost() = default;
  // Main thread only. Returns null when the item cannot be made.
  virtual std::shared_ptr<TrayItem> create(const std::string& id, const TrayIcon& icon,
                                           const std::string& tooltip,
                                           const std::vector<TrayMenuItem>& menu,
                                           TrayMenuHandler on_menu_event) = 0;
  // Main thread only. Null when no item has that id.
  virtual std::shared_ptr<TrayItem> by_id(const std::string& id) = 0;
  // Main thread only. Whether a tray on the desktop shows the item with that
  // id now: a tray host is there and the item is registered with it. Without
  // one a hidden window could not be brought back.
  virtual bool shown(const std::string& id) = 0;
};

// The StatusNotifierItem backend (libayatana-appindicator3 with a GtkMenu).
// A desktop without a tray host is not an error: the item simply is not shown.
// It follows the StatusNotifierWatcher on the session bus: whether a host is
// registered there, and that the item registers with every watcher that is or
// comes. Create after gtk_init, on the main thread.
std::unique_ptr<TrayHost> make_appindicator_tray_host();

}  // namespace corvane::shell
