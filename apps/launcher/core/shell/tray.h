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
};

struct TrayIcon {
  std::string path;  // a PNG file
};

class TrayItem {
 public:
  virtual ~TrayItem() = default;
  virtual std::string id() const = 0;
  // Main thread only.
  virtual void set_icon(const TrayIcon& icon) = 0;
  virtual void set_tooltip(const std::string& text) = 0;
  virtual void set_menu(const std::vector<TrayMenuItem>& menu) = 0;
};

using TrayMenuHandler = std::function<void(const std::string& item_id)>;

class TrayHost {
 public:
  virtual ~TrayHost() = default;
  // Main thread only. Returns null when the item cannot be made.
  virtual std::shared_ptr<TrayItem> create(const std::string& id, const TrayIcon& icon,
                                           const std::string& tooltip,
                                           const std::vector<TrayMenuItem>& menu,
                                           TrayMenuHandler on_menu_event) = 0;
  virtual std::shared_ptr<TrayItem> by_id(const std::string& id) = 0;
};

}  // namespace corvane::shell
