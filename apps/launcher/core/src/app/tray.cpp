#include "src/app/tray.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include "lib/runtime.h"
#include "platform/png_image.h"
#include "src/account/auth.h"
#include "src/account/auth_state.h"
#include "src/app/external_urls.h"
#include "src/installs/products.h"
#include "src/app/resources.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

Result<shell::TrayIcon> read_icon(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("Failed to read tray icon " + path.string() + ": " + std::strerror(errno));
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected("Failed to read tray icon " + path.string());
  std::string error;
  auto image = platform::decode_png(bytes, error);
  if (!image) return std::unexpected(error);
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  return shell::TrayIcon{(ec ? path : absolute).string(), image->width, image->height};
}

std::shared_ptr<shell::TrayItem> find_tray_item(shell::App& app) {
  std::shared_ptr<shell::TrayItem> item;
  app.run_on_main_and_wait([&] { item = app.tray().by_id(std::string(kTrayItemId)); });
  return item;
}

// What the item's menu shows, so that an install check that reads a product
// otherwise can bring the menu up to date. Main thread only: every menu is set
// there.
struct ShownMenu {
  const shell::TrayItem* item = nullptr;
  bool signed_in = false;
  std::array<bool, PRODUCT_TABLE.size()> installed{};
};
ShownMenu g_shown;

void remember_menu(const shell::TrayItem& item, bool signed_in, const std::vector<shell::TrayMenuItem>& menu) {
  g_shown.item = &item;
  g_shown.signed_in = signed_in;
  for (std::size_t i = 0; i < PRODUCT_TABLE.size(); ++i) {
    g_shown.installed[i] = false;
    for (const auto& row : menu) {
      if (row.id == "launch_" + PRODUCT_TABLE[i].id) g_shown.installed[i] = row.enabled;
    }
  }
}

void set_menu(shell::TrayItem& item, bool signed_in, const std::vector<shell::TrayMenuItem>& menu) {
  item.set_menu(menu);
  remember_menu(item, signed_in, menu);
}

void launch_product(shell::App& app, const ProductEntry& product) {
  // The menu may be older than the installation: check again before opening.
  const InstallState state = install_state(product.bundle_id);
  // Once this menu event is over: the menu is not replaced under its own item.
  shell::App* handle = &app;
  app.run_on_main([handle, bundle_id = product.bundle_id, state] { note_install_state(*handle, bundle_id, state); });
  if (state != InstallState::Installed) return;
  (void)open_with_system(product.scheme + "://");
}

}  // namespace

Result<shell::TrayIcon> load_tray_icon(shell::App&, bool signed_in) {
  const fs::path name = signed_in ? "tray-green.png" : "tray-gray.png";
  std::error_code ec;
  if (auto dir = resource_folder()) {
    fs::path candidate = *dir / "icons" / "tray" / name;
    if (fs::exists(candidate, ec)) return read_icon(candidate);
  }
  fs::path relative = fs::path("icons") / "tray" / name;
  if (fs::exists(relative, ec)) return read_icon(relative);
  return std::unexpected("Tray icon not found: " + relative.string());
}

std::string tray_tooltip(bool signed_in) {
  return signed_in ? "Corvane \u2014 Signed in" : "Corvane \u2014 Signed out";
}

std::vector<shell::TrayMenuItem> build_tray_menu(shell::App&, bool signed_in) {
  std::vector<shell::TrayMenuItem> menu;
  auto separator = [&] { menu.push_back({"", "", false, true}); };
  menu.push_back({"status_info", signed_in ? "Signed in to Corvane" : "Not signed in", false, false});
  // A sign-out the marker could not make final says so where it was made.
  if (!signed_in && sign_out_report().kind == SignOutReport::Kind::NotFinal)
    menu.push_back({"sign_out_pending", std::string(kTraySignOutNotFinal), false, false});
  separator();
  for (const auto& product : PRODUCT_TABLE) {
    const bool installed = install_state(product.bundle_id) == InstallState::Installed;
    menu.push_back({"launch_" + product.id,
                    installed ? "Open " + product.display_name : "Open " + product.display_name + " (not installed)",
                    installed, false});
  }
  separator();
  menu.push_back({"open_dashboard", "Show Dashboard", true, false});
  menu.push_back({"sign_out", "Sign out", signed_in, false});
  separator();
  menu.push_back({"quit", "Quit Corvane", true, false});
  return menu;
}

void refresh_tray(shell::App& app, bool signed_in) {
  auto item = find_tray_item(app);
  if (!item) return;
  // Each change is carried out on the main thread, and waited for; the icon
  // load and the install checks run here on the calling thread.
  if (auto icon = load_tray_icon(app, signed_in)) {
    app.run_on_main_and_wait([&] { item->set_icon(*icon); });
  }
  const std::string tooltip = tray_tooltip(signed_in);
  app.run_on_main_and_wait([&] { item->set_tooltip(tooltip); });
  const auto menu = build_tray_menu(app, signed_in);
  app.run_on_main_and_wait([&] { set_menu(*item, signed_in, menu); });
}

void note_install_state(shell::App& app, std::string_view bundle_id, InstallState state) {
  std::size_t row = PRODUCT_TABLE.size();
  for (std::size_t i = 0; i < PRODUCT_TABLE.size(); ++i) {
    if (PRODUCT_TABLE[i].bundle_id == bundle_id) row = i;
  }
  if (row == PRODUCT_TABLE.size()) return;
  app.run_on_main_and_wait([&] {
    auto item = app.tray().by_id(std::string(kTrayItemId));
    if (!item) return;
    const bool installed = state == InstallState::Installed;
    if (g_shown.item == item.get() && g_shown.installed[row] == installed) return;
    // As refresh_tray builds it, for the sign-in state the menu shows.
    set_menu(*item, g_shown.signed_in, build_tray_menu(app, g_shown.signed_in));
  });
}

void create_startup_tray(shell::App& app) {
  // Every failure means a run without a tray item, nothing more.
  auto icon = load_tray_icon(app, false);
  if (!icon) return;
  const auto menu = build_tray_menu(app, false);
  const std::string tooltip = tray_tooltip(false);
  shell::App* handle = &app;
  bool made = false;
  app.run_on_main_and_wait([&] {
    auto item = app.tray().create(std::string(kTrayItemId), *icon, tooltip, menu,
                                  [handle](const std::string& id) { tray_menu_event_entry(*handle, id); });
    if (item) remember_menu(*item, false, menu);
    made = item != nullptr;
  });
  // What the launcher's install check reads later, the menu shows too.
  if (made) {
    app.state<InstallWatch>().listen(
        [](shell::App& a, std::string_view bundle_id, InstallState state) { note_install_state(a, bundle_id, state); });
  }
}

bool tray_item_shown(shell::App& app) { return app.tray().shown(std::string(kTrayItemId)); }

void quit_in_order(shell::App& app) { app.exit(0); }

void tray_menu_event_entry(shell::App& app, const std::string& item_id) { handle_tray_menu_event(app, item_id); }

void handle_tray_menu_event(shell::App& app, const std::string& item_id) {
  if (item_id.starts_with("launch_")) {
    const std::string_view id = std::string_view(item_id).substr(7);
    for (const auto& product : PRODUCT_TABLE) {
      if (product.id == id) launch_product(app, product);
    }
  } else if (item_id == "sign_out") {
    // Off the main loop: deleting the keychain item may wait for an unlock prompt.
    shell::App* handle = &app;
    runtime::spawn([handle] { perform_sign_out(*handle, handle->state<SessionState>()); });
  } else if (item_id == "open_dashboard") {
    if (auto window = app.window("main")) {
      window->show();
      window->set_focus();
    }
  } else if (item_id == "quit") {
    quit_in_order(app);
  }
}

}  // namespace corvane
