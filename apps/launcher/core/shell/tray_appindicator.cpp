// Tray backend: a StatusNotifierItem through libayatana-appindicator3, with a
// GtkMenu. The indicator has no tooltip call; its title carries the text.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <map>

#include "shell/tray.h"

namespace corvane::shell {
namespace {

struct ActivateData {
  std::shared_ptr<TrayMenuHandler> handler;
  std::string id;
};

void on_activate(GtkMenuItem*, gpointer data) {
  auto* d = static_cast<ActivateData*>(data);
  if (*d->handler) (*d->handler)(d->id);
}

void free_activate_data(gpointer data, GClosure*) { delete static_cast<ActivateData*>(data); }

class IndicatorItem : public TrayItem {
 public:
  IndicatorItem(std::string id, AppIndicator* indicator, TrayMenuHandler handler)
      : id_(std::move(id)), indicator_(indicator), handler_(std::make_shared<TrayMenuHandler>(std::move(handler))) {}
  ~IndicatorItem() override { g_object_unref(indicator_); }

  std::string id() const override { return id_; }

  void set_icon(const TrayIcon& icon) override {
    if (icon.path.empty()) return;
    // The icon by its full path, which tray hosts show as it is and the
    // library's status-icon fallback (no tray host) loads as a file. No icon
    // theme folder is set: with one, that fallback reads past the end of the
    // icon theme's search path at every start.
    app_indicator_set_icon_full(indicator_, icon.path.c_str(), "Corvane");
  }

  void set_tooltip(const std::string& text) override { app_indicator_set_title(indicator_, text.c_str()); }

  void set_menu(const std::vector<TrayMenuItem>& items) override {
    GtkWidget* menu = gtk_menu_new();
    for (const auto& item : items) {
      GtkWidget* widget = nullptr;
      if (item.separator) {
        widget = gtk_separator_menu_item_new();
      } else {
        // A plain label: no mnemonic, no accelerator.
        widget = gtk_menu_item_new_with_label(item.text.c_str());
        gtk_widget_set_sensitive(widget, item.enabled);
        g_signal_connect_data(widget, "activate", G_CALLBACK(on_activate), new ActivateData{handler_, item.id},
                              free_activate_data, GConnectFlags(0));
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    }
    gtk_widget_show_all(menu);
    // The indicator sinks the new menu and drops the old one.
    app_indicator_set_menu(indicator_, GTK_MENU(menu));
  }

 private:
  std::string id_;
  AppIndicator* indicator_;
  std::shared_ptr<TrayMenuHandler> handler_;
};

class AppIndicatorHost : public TrayHost {
 public:
  std::shared_ptr<TrayItem> create(const std::string& id, const TrayIcon& icon, const std::string& tooltip,
                                   const std::vector<TrayMenuItem>& menu, TrayMenuHandler on_menu_event) override {
    AppIndicator* indicator = app_indicator_new(id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (indicator == nullptr) return nullptr;
    auto item = std::make_shared<IndicatorItem>(id, indicator, std::move(on_menu_event));
    item->set_icon(icon);
    item->set_tooltip(tooltip);
    item->set_menu(menu);
    // Without a tray host on the desktop the item is simply not shown.
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    items_[id] = item;
    return item;
  }

  std::shared_ptr<TrayItem> by_id(const std::string& id) override {
    auto it = items_.find(id);
    return it == items_.end() ? nullptr : it->second;
  }

 private:
  std::map<std::string, std::shared_ptr<IndicatorItem>> items_;
};

}  // namespace

std::unique_ptr<TrayHost> make_appindicator_tray_host() { return std::make_unique<AppIndicatorHost>(); }

}  // namespace corvane::shell
