// Tray backend: a StatusNotifierItem through libayatana-appindicator3, with a
// GtkMenu. The indicator has no tooltip call; its title carries the text.
//
// The library registers its item from the callback of its own watch on the
// StatusNotifierWatcher's name, with the connection that a second, separate bus
// request of its own brings. The two finish in either order; when the name is
// seen first it makes its watcher proxy on no connection ("g_dbus_proxy_new:
// assertion 'G_IS_DBUS_CONNECTION (connection)' failed") and the item stays
// unregistered while that watcher lives. So this host registers each item
// itself, with every owner of the watcher's name as it appears, once its own
// connection is there. Watchers take a registration they already have as that
// same one item, so the library's own, when it comes, changes nothing.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <map>
#include <memory>

#include "shell/tray.h"

namespace corvane::shell {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// Where the library exports an item: its id with every character that is not
// a letter or digit made '_'.
constexpr const char* kItemPathPrefix = "/org/ayatana/NotificationItem/";

std::string item_path(const std::string& id) {
  std::string path = kItemPathPrefix;
  for (char c : id) path += g_ascii_isalnum(c) ? c : '_';
  return path;
}
struct ActivateData {
  std::shared_ptr<TrayMenuHandler> handler;
  std::string id;
};

void on_activate(GtkMenuItem*, gpointer data) {
  auto* d = static_cast<ActivateData*>(data);
  if (*d->handler) (*d->handler)(d->id);
}

void free_activate_data(gpointer data, GClosure*) { delete static_cast<ActivateData*>(data); }

// What the item shows is kept here, so that its indicator can be made (once
// the bus connection is there) and made anew at any time.
class IndicatorItem : public TrayItem {
 public:
  IndicatorItem(std::string id, TrayMenuHandler handler)
      : id_(std::move(id)), handler_(std::make_shared<TrayMenuHandler>(std::move(handler))) {}
  ~IndicatorItem() override { drop(); }

  std::string id() const override { return id_; }

  void set_icon(const TrayIcon& icon) override {
    if (icon.path.empty()) return;
    icon_path_ = icon.path;
    if (indicator_) apply_icon();
  }

  void set_tooltip(const std::string& text) override {
    title_ = text;
    if (indicator_) app_indicator_set_title(indicator_, title_.c_str());
  }

  void set_menu(const std::vector<TrayMenuItem>& items) override {
    menu_ = items;
    if (indicator_) apply_menu();
  }

  // Makes the indicator from what the item shows, in place of the one it had.
  void build() {
    drop();
    indicator_ = app_indicator_new(id_.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (indicator_ == nullptr) return;
    apply_icon();
    app_indicator_set_title(indicator_, title_.c_str());
    apply_menu();
    // Without a tray host on the desktop the item is simply not shown.
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  }

  bool built() const { return indicator_ != nullptr; }

  // Registered with `watcher` (the unique name that owns the watcher's name
  // now): by this host's call, or by the library's own.
  bool registered(const std::string& watcher) const {
    if (!indicator_ || watcher.empty()) return false;
    if (registered_with == watcher) return true;
    gboolean connected = FALSE;
    g_object_get(indicator_, "connected", &connected, nullptr);
    return connected;
  }

  // The watcher a registration was sent to, and the one that took it.
  std::string asked;
  std::string registered_with;

 private:
  void apply_icon() {
    if (icon_path_.empty()) return;
    // The icon by its full path, which tray hosts show as it is and the
    // library's status-icon fallback (no tray host) loads as a file. No icon
    // theme folder is set: with one, that fallback reads past the end of the
    // icon theme's search path at every start.
    app_indicator_set_icon_full(indicator_, icon_path_.c_str(), "Corvane");
  }

  void apply_menu() {
    GtkWidget* menu = gtk_menu_new();
    for (const auto& item : menu_) {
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

  void drop() {
    if (indicator_ == nullptr) return;
    g_object_unref(indicator_);
    indicator_ = nullptr;
  }

  std::string id_;
  std::shared_ptr<TrayMenuHandler> handler_;
  std::string icon_path_;
  std::string title_;
  std::vector<TrayMenuItem> menu_;
  AppIndicator* indicator_ = nullptr;
};

class AppIndicatorHost : public TrayHost {
 public:
  AppIndicatorHost() : cancel_(g_cancellable_new()), alive_(std::make_shared<AppIndicatorHost*>(this)) {
    // The indicators are made once the connection is there. No cancellable:
    // a cancelled request would leave the process's shared connection failed
    // for every later one.
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, &AppIndicatorHost::on_bus, new Alive(alive_));
  }

  ~AppIndicatorHost() override {
    *alive_ = nullptr;
    g_cancellable_cancel(cancel_);
    if (watch_ != 0) g_bus_unwatch_name(watch_);
    items_.clear();
    if (bus_) {
      for (guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_, id);
      g_object_unref(bus_);
    }
    g_object_unref(cancel_);
  }

  std::shared_ptr<TrayItem> create(const std::string& id, const TrayIcon& icon, const std::string& tooltip,
                                   const std::vector<TrayMenuItem>& menu, TrayMenuHandler on_menu_event) override {
    auto item = std::make_shared<IndicatorItem>(id, std::move(on_menu_event));
    item->set_icon(icon);
    item->set_tooltip(tooltip);
    item->set_menu(menu);
    if (bus_) item->build();
    items_[id] = item;
    register_item(id);
    return item;
  }

  std::shared_ptr<TrayItem> by_id(const std::string& id) override {
    auto it = items_.find(id);
    return it == items_.end() ? nullptr : it->second;
  }

  bool shown(const std::string& id) override {
    auto it = items_.find(id);
    return it != items_.end() && !watcher_.empty() && host_registered_ && it->second->registered(watcher_);
  }

 private:
  // Answers that come after the host is gone find it null here.
  using Alive = std::shared_ptr<AppIndicatorHost*>;

  static void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Alive> alive(static_cast<Alive*>(data));
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    if (bus == nullptr) {
      // No session bus: no tray either.
      g_error_free(error);
      return;
    }
    if (**alive == nullptr) {
      g_object_unref(bus);
      return;
    }
    (**alive)->connected(bus);
  }

  void connected(GDBusConnection* bus) {
    bus_ = bus;
    // Whether a host is registered: said by the watcher's property, and again
    // by its signals when a host comes or goes.
    subscriptions_.push_back(g_dbus_connection_signal_subscribe(
        bus_, nullptr, kWatcherName, nullptr, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        &AppIndicatorHost::on_watcher_signal, this, nullptr));
    subscriptions_.push_back(g_dbus_connection_signal_subscribe(
        bus_, nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged", kWatcherPath, kWatcherName,
        G_DBUS_SIGNAL_FLAGS_NONE, &AppIndicatorHost::on_watcher_signal, this, nullptr));
    for (auto& [id, item] : items_) item->build();
    watch_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                            &AppIndicatorHost::on_watcher_appeared,
                                            &AppIndicatorHost::on_watcher_vanished, this, nullptr);
  }

  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer self_ptr) {
    auto* self = static_cast<AppIndicatorHost*>(self_ptr);
    self->watcher_ = owner;
    self->host_registered_ = false;
    self->read_host_registered();
    for (auto& [id, item] : self->items_) self->register_item(id);
  }

  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self_ptr) {
    auto* self = static_cast<AppIndicatorHost*>(self_ptr);
    self->watcher_.clear();
    self->host_registered_ = false;
    ++self->reads_;  // an answer still under way is the old watcher's
  }

  // Registration, once per item and watcher: first a look that the library
  // has exported the item on this connection (it does so from its own bus
  // request, which may still be under way), then the watcher's call.
  struct Registration {
    Alive alive;
    std::string id;
    std::string watcher;
    int tries = 0;
  };

  void register_item(const std::string& id) {
    auto it = items_.find(id);
    if (it == items_.end() || !it->second->built() || watcher_.empty() || it->second->asked == watcher_) return;
    it->second->asked = watcher_;
    look_exported(new Registration{alive_, id, watcher_});
  }

  // The registration still wanted: host, item and watcher the same.
  static IndicatorItem* wanted(const Registration& r) {
    AppIndicatorHost* self = *r.alive;
    if (self == nullptr || self->watcher_ != r.watcher) return nullptr;
    auto it = self->items_.find(r.id);
    return it == self->items_.end() || it->second->asked != r.watcher ? nullptr : it->second.get();
  }

  void look_exported(Registration* r) {
    const std::string path = item_path(r->id);
    g_dbus_connection_call(bus_, g_dbus_connection_get_unique_name(bus_), path.c_str(),
                           "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Id"), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, cancel_, &AppIndicatorHost::on_exported, r);
  }

  static void on_exported(GObject* bus, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Registration> r(static_cast<Registration*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    if (reply) g_variant_unref(reply);
    if (error) g_error_free(error);
    if (wanted(*r) == nullptr) return;
    AppIndicatorHost* self = *r->alive;
    if (reply == nullptr) {
      // Not exported yet: the library's connection is a moment behind ours.
      // Looked at again shortly; an item never exported is given up on.
      if (++r->tries > 100) return;
      g_timeout_add(50, &AppIndicatorHost::look_again, r.release());
      return;
    }
    const std::string watcher = r->watcher, path = item_path(r->id);
    g_dbus_connection_call(self->bus_, watcher.c_str(), kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", path.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, self->cancel_,
                           &AppIndicatorHost::on_registered, r.release());
  }

  static gboolean look_again(gpointer data) {
    std::unique_ptr<Registration> r(static_cast<Registration*>(data));
    if (wanted(*r) != nullptr) (*r->alive)->look_exported(r.release());
    return G_SOURCE_REMOVE;
  }

  static void on_registered(GObject* bus, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Registration> r(static_cast<Registration*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    if (reply == nullptr) {
      g_error_free(error);
      return;
    }
    g_variant_unref(reply);
    if (IndicatorItem* item = wanted(*r)) item->registered_with = r->watcher;
  }

  static void on_watcher_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                                const gchar* member, GVariant*, gpointer self_ptr) {
    auto* self = static_cast<AppIndicatorHost*>(self_ptr);
    if (self->watcher_.empty() || g_strcmp0(sender, self->watcher_.c_str()) != 0) return;
    if (g_strcmp0(member, "StatusNotifierHostRegistered") == 0) {
      ++self->reads_;
      self->host_registered_ = true;
    } else if (g_strcmp0(member, "StatusNotifierHostUnregistered") == 0 ||
               g_strcmp0(member, "PropertiesChanged") == 0) {
      // Another host may still be there: the watcher says.
      self->read_host_registered();
    }
  }

  struct Read {
    AppIndicatorHost* host;
    unsigned generation;
  };

  void read_host_registered() {
    g_dbus_connection_call(bus_, watcher_.c_str(), kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, cancel_,
                           &AppIndicatorHost::on_host_registered_read, new Read{this, ++reads_});
  }

  static void on_host_registered_read(GObject* bus, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Read> read(static_cast<Read*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    if (reply == nullptr) {
      const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
      g_error_free(error);
      // A watcher that cannot say is taken as one without a host: a window
      // hidden then could not be brought back.
      if (!cancelled && read->generation == read->host->reads_) read->host->host_registered_ = false;
      return;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    if (read->generation == read->host->reads_) {
      read->host->host_registered_ = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    }
    g_variant_unref(value);
    g_variant_unref(reply);
  }

  GCancellable* cancel_;
  Alive alive_;
  GDBusConnection* bus_ = nullptr;
  std::vector<guint> subscriptions_;
  guint watch_ = 0;
  std::string watcher_;  // the unique name that owns the watcher's name; empty while none does
  bool host_registered_ = false;
  unsigned reads_ = 0;   // answers to an older read are not used
  std::map<std::string, std::shared_ptr<IndicatorItem>> items_;
};

}  // namespace

std::unique_ptr<TrayHost> make_appindicator_tray_host() { return std::make_unique<AppIndicatorHost>(); }

}  // namespace corvane::shell
