// The tray item "corvane-launcher-tray": its icon, tooltip and menu for the
// sign-in state, and the actions of its menu. refresh_tray and
// create_startup_tray are declared in src/app/commands.h.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "shell/tray.h"
#include "src/app/commands.h"
#include "src/installs/products.h"

namespace corvane {

inline constexpr std::string_view kTrayItemId = "corvane-launcher-tray";
// The disabled row under the status while a sign-out is not final.
inline constexpr std::string_view kTraySignOutNotFinal = "Sign-out will finish when the keyring is unlocked";

// "tray-green.png" (signed in) or "tray-gray.png", from the resource folder's
// icons/tray/, else from icons/tray/ under the working folder.
Result<shell::TrayIcon> load_tray_icon(shell::App& app, bool signed_in);

// "Corvane — Signed in" or "Corvane — Signed out".
std::string tray_tooltip(bool signed_in);

// The menu for the sign-in state; runs one install check per product on the
// calling thread.
std::vector<shell::TrayMenuItem> build_tray_menu(shell::App& app, bool signed_in);

// An install check of the launcher read `state` for `bundle_id`: when that
// product's row in the menu says otherwise, the menu is built again (for the
// sign-in state it shows) and set, on the main thread; otherwise nothing
// happens. Identifiers outside the product table are ignored. Any thread;
// waits for the main thread.
void note_install_state(shell::App& app, std::string_view bundle_id, InstallState state);

// Whether a tray on the desktop shows the item now (main thread).
bool tray_item_shown(shell::App& app);

// The tray's Quit: the event loop ends with code 0 and the program's own end
// runs (half-written files removed; the Bridges run on).
void quit_in_order(shell::App& app);

// The handler registered with the tray item: forwards the item id.
void tray_menu_event_entry(shell::App& app, const std::string& item_id);
// Carries out the action of a menu item; reports nothing.
void handle_tray_menu_event(shell::App& app, const std::string& item_id);

}  // namespace corvane
