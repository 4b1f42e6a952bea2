/*
 * Builds the compiled-in permission table and checks plug-in calls against it. manifest_specs
 * gives each manifest's prefix, commands and default set. permission_manifests turns every command
 * into an allow- and a deny- permission. resolve_grants expands the granted references, following
 * default sets into other manifests, into a map from "plugin:<plugin>|<command>" keys to grants.
 * build_permission_table must build the manifests before resolving, because resolution looks
 * prefixes up in them. At call time check_plugin_command finds the exact key and accepts the call
 * when a grant's context fits the origin and one of its window patterns matches the calling
 * window's label.
 */
#include "src/config/permissions.h"

#include <algorithm>

#include "lib/text.h"

namespace corvane::permissions {
namespace {

// One manifest's raw data: command names in their underscore form, and default-set entries that
// are either local ids like "allow-enable" or full references like "core:path:default", which
// resolve_into follows into another manifest.
struct ManifestSpec {
  const char* prefix;
  std::vector<std::string> commands;
  std::vector<std::string> default_set;
};

// Turns a command name into its identifier form, e.g. "is_enabled" -> "is-enabled", so that
// command yields the permissions "allow-is-enabled" and "deny-is-enabled".
std::string dashed(std::string name) {
  std::replace(name.begin(), name.end(), '_', '-');
  return name;
}

// The seventeen manifests, in the order permission_manifests keeps. The "core" entry has no
// commands of its own; its default set only names the default sets of the "core:" manifests. Each
// local default-set id should equal "allow-" plus a dashed command of the same manifest. An id
// with no match is dropped silently during resolution, so a misspelling here removes a grant
// without any error.
std::vector<ManifestSpec> manifest_specs() {
  return {
      {"autostart", {"disable", "enable", "is_enabled"}, {"allow-enable", "allow-disable", "allow-is-enabled"}},
      {"core",
       {},
       {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
        "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
        "core:tray:default"}},
      {"core:app",
       {"app_hide", "app_show", "bundle_type", "default_window_icon", "exit", "fetch_data_store_identifiers",
        "identifier", "name", "register_listener", "remove_data_store", "remove_listener", "set_app_theme",
        "set_dock_visibility", "shell_version", "supports_multiple_windows", "version"},
       {"allow-version", "allow-name", "allow-shell-version", "allow-identifier", "allow-bundle-type",
        "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"}},
      {"core:event",
       {"emit", "emit_to", "listen", "unlisten"},
       {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
      {"core:image",
       {"from_bytes", "from_path", "new", "rgba", "size"},
       {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
      {"core:menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
        "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
        "set_text", "text"},
       {"allow-new", "allow-append", "allow-prepend", "allow-insert", "allow-remove", "allow-remove-at",
        "allow-items", "allow-get", "allow-popup", "allow-create-default", "allow-set-as-app-menu",
        "allow-set-as-window-menu", "allow-text", "allow-set-text", "allow-is-enabled", "allow-set-enabled",
        "allow-set-accelerator", "allow-set-as-windows-menu-for-nsapp", "allow-set-as-help-menu-for-nsapp",
        "allow-is-checked", "allow-set-checked", "allow-set-icon"}},
      {"core:path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
       {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join", "allow-dirname",
        "allow-extname", "allow-basename", "allow-is-absolute"}},
      {"core:resources", {"close"}, {"allow-close"}},
      {"core:tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
        "set_visible"},
       {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
        "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
        "allow-set-icon-as-template", "allow-set-icon-with-as-template", "allow-set-show-menu-on-left-click"}},
      {"core:webview",
       {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
        "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize", "set_webview_background_color",
        "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
        "webview_hide", "webview_position", "webview_show", "webview_size"},
       {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size", "allow-internal-toggle-devtools"}},
      {"core:window",
       {"activity_name", "available_monitors", "center", "close", "create", "current_monitor", "cursor_position",
        "destroy", "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize",
        "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
        "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible",
        "maximize", "minimize", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
        "request_user_attention", "scale_factor", "scene_identifier", "set_always_on_bottom",
        "set_always_on_top", "set_background_color", "set_badge_count", "set_badge_label", "set_closable",
        "set_content_protected", "set_cursor_grab", "set_cursor_icon", "set_cursor_position",
        "set_cursor_visible", "set_decorations", "set_effects", "set_enabled", "set_focus", "set_focusable",
        "set_fullscreen", "set_fullscreen_on_monitor", "set_icon", "set_ignore_cursor_events", "set_max_size",
        "set_maximizable", "set_min_size", "set_minimizable", "set_overlay_icon", "set_position",
        "set_progress_bar", "set_resizable", "set_shadow", "set_simple_fullscreen", "set_size",
        "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title", "set_title_bar_style",
        "set_visible_on_all_workspaces", "show", "start_dragging", "start_resize_dragging", "theme", "title",
        "toggle_maximize", "unmaximize", "unminimize"},
       {"allow-get-all-windows", "allow-scale-factor", "allow-inner-position", "allow-outer-position",
        "allow-inner-size", "allow-outer-size", "allow-is-fullscreen", "allow-is-minimized", "allow-is-maximized",
        "allow-is-focused", "allow-is-decorated", "allow-is-resizable", "allow-is-maximizable",
        "allow-is-minimizable", "allow-is-closable", "allow-is-visible", "allow-is-enabled", "allow-title",
        "allow-current-monitor", "allow-primary-monitor", "allow-monitor-from-point", "allow-available-monitors",
        "allow-cursor-position", "allow-theme", "allow-is-always-on-top", "allow-activity-name",
        "allow-scene-identifier", "allow-internal-toggle-maximize"}},
      {"deep-link", {"get_current", "is_registered", "register", "unregister"}, {"allow-get-current"}},
      {"dialog", {"message", "open", "save"}, {"allow-message", "allow-save", "allow-open"}},
      {"notification",
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
        "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
        "register_listener", "remove_active", "remove_listener", "request_permission", "show"},
       {"allow-is-permission-granted", "allow-request-permission", "allow-notify", "allow-register-action-types",
        "allow-register-listener", "allow-remove-listener", "allow-cancel", "allow-get-pending",
        "allow-remove-active", "allow-get-active", "allow-check-permissions", "allow-show", "allow-batch",
        "allow-list-channels", "allow-delete-channel", "allow-create-channel", "allow-permission-state"}},
      {"os",
       {"arch", "exe_extension", "family", "hostname", "locale", "os_type", "platform", "version"},
       {"allow-arch", "allow-exe-extension", "allow-family", "allow-locale", "allow-os-type", "allow-platform",
        "allow-version"}},
      {"store",
       {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload", "reset",
        "save", "set", "values"},
       {"allow-load", "allow-get-store", "allow-set", "allow-get", "allow-has", "allow-delete", "allow-clear",
        "allow-reset", "allow-keys", "allow-values", "allow-entries", "allow-length", "allow-reload",
        "allow-save"}},
      {"window-state",
       {"filename", "restore_state", "save_window_state"},
       {"allow-filename", "allow-restore-state", "allow-save-window-state"}},
  };
}

// "core:window" -> "window"; other prefixes are the plug-in names.
std::string plugin_of(std::string_view prefix) {
  constexpr std::string_view core = "core:";
  // Only the "core:" form is stripped. The bare "core" prefix has no permissions, so resolution
  // never reaches this point for it.
  if (prefix.starts_with(core)) return std::string(prefix.substr(core.size()));
  return std::string(prefix);
}

// Searches linearly for an exact prefix. It returns a pointer into `manifests`, valid only while
// that vector is unchanged, or nullptr when no manifest has the prefix.
const PermissionManifest* find_manifest(const std::vector<PermissionManifest>& manifests, std::string_view prefix) {
  for (const auto& m : manifests)
    if (m.prefix == prefix) return &m;
  return nullptr;
}

// Adds to `out` the grants that one reference stands for. The last colon splits prefix from id, so
// "core:window:allow-close" gives manifest "core:window" and id "allow-close". A reference with no
// colon, an unknown prefix or an unknown id adds nothing. Only allow lists are read, so deny
// permissions contribute nothing here.
void resolve_into(const std::vector<PermissionManifest>& manifests, std::string_view reference,
                  CommandGrantTable& out, int depth) {
  // Trace: "core:default" is depth 0, "core:path:default" depth 1 and "core:path:allow-join" depth
  // 2. Past 8 the branch is abandoned without error.
  if (depth > 8) return;  // sets name sets at most one level deep; guards a cycle
  auto colon = reference.rfind(':');
  if (colon == std::string_view::npos) return;
  const PermissionManifest* m = find_manifest(manifests, reference.substr(0, colon));
  if (!m) return;
  std::string_view id = reference.substr(colon + 1);
  // A default set expands entry by entry. Entries with a colon are already full references; others
  // are local ids and get this manifest's prefix, e.g. "allow-enable" in "autostart" becomes
  // "autostart:allow-enable".
  if (id == m->default_set.identifier) {
    for (const auto& entry : m->default_set.permissions) {
      if (entry.find(':') != std::string::npos)
        resolve_into(manifests, entry, out, depth + 1);
      else
        resolve_into(manifests, m->prefix + ":" + entry, out, depth + 1);
    }
    return;
  }
  auto it = m->permissions.find(std::string(id));
  if (it == m->permissions.end()) return;
  const std::string plugin = plugin_of(m->prefix);
  // Each allowed command gets one default Grant appended, never merged. "autostart:default" and
  // the explicit "autostart:allow-enable" both reach "plugin:autostart|enable", which then holds
  // two identical grants. The key keeps the underscore name, e.g. "plugin:window|start_dragging".
  for (const auto& command : it->second.allow) out["plugin:" + plugin + "|" + command].push_back(Grant{});
}

}  // namespace

std::vector<PermissionManifest> permission_manifests() {
  std::vector<PermissionManifest> out;
  for (auto& spec : manifest_specs()) {
    PermissionManifest m;
    m.prefix = spec.prefix;
    // For every command c, "allow-<dashed c>" allows c and "deny-<dashed c>" denies it. Both are
    // keyed by identifier in the manifest's ordered map.
    for (const auto& c : spec.commands) {
      std::string d = dashed(c);
      m.permissions["allow-" + d] = Permission{"allow-" + d, {c}, {}};
      m.permissions["deny-" + d] = Permission{"deny-" + d, {}, {c}};
    }
    // The dialog manifest adds "ask" and "confirm" as extra allow/deny ids that map onto the
    // "message" command, so "dialog:allow-confirm" would unlock "plugin:dialog|message".
    if (m.prefix == "dialog") {
      for (const char* alias : {"ask", "confirm"}) {
        std::string a = alias;
        m.permissions["allow-" + a] = Permission{"allow-" + a, {"message"}, {}};
        m.permissions["deny-" + a] = Permission{"deny-" + a, {}, {"message"}};
      }
    }
    // The set keeps its identifier "default". The spec is not used again, so its list is moved;
    // the loop variable is a non-const reference into the temporary vector.
    m.default_set.permissions = std::move(spec.default_set);
    out.push_back(std::move(m));
  }
  return out;
}

// These are resolved at start-up. Some explicit entries repeat permissions already in a default
// set (e.g. "dialog:allow-open" is in "dialog:default") and only add duplicate grants. Others,
// like "core:window:allow-close", are in no default set, and without them the command has no key
// at all.
std::vector<std::string> granted_permissions() {
  return {
      "core:default", "autostart:default", "deep-link:default", "dialog:default", "notification:default",
      "os:default", "store:default",
      "core:window:allow-close", "core:window:allow-minimize", "core:window:allow-toggle-maximize",
      "core:window:allow-start-dragging", "core:window:allow-set-focus", "core:window:allow-is-maximized",
      "autostart:allow-enable", "autostart:allow-disable", "autostart:allow-is-enabled",
      "dialog:allow-open", "dialog:allow-save",
      "notification:allow-is-permission-granted", "notification:allow-notify",
      "notification:allow-request-permission",
  };
}

CommandGrantTable resolve_grants(const std::vector<PermissionManifest>& manifests,
                                 const std::vector<std::string>& granted) {
  CommandGrantTable out;
  // References are resolved in list order, which fixes the order of grants within each key. The
  // keys themselves are ordered by the map.
  for (const auto& ref : granted) resolve_into(manifests, ref, out, 0);
  return out;
}

// The manifests are stored first, and the grants are resolved from that stored copy, so they come
// from exactly the manifests the table carries.
PermissionTable build_permission_table() {
  PermissionTable t;
  t.manifests = permission_manifests();
  t.grants = resolve_grants(t.manifests, granted_permissions());
  return t;
}

bool is_plugin_command(std::string_view name) { return shell::is_plugin_command(name); }

// Example: pattern "ma*" against "main". "m" and "a" match; then '*' records star=2 and mark=2.
// "i" and "n" then meet the pattern's end, and each time the backtrack lets the star swallow one
// more character. The text runs out with pi equal to the pattern length, so the result is true. An
// empty pattern matches only an empty label.
bool glob_match(std::string_view p, std::string_view s) {
  // Iterative matcher with one backtrack point: linear in practice, no recursion.
  std::size_t pi = 0, si = 0, star = std::string_view::npos, mark = 0;
  while (si < s.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == s[si])) {
      ++pi;
      ++si;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = si;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      si = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

// The key must equal the whole name, e.g. "plugin:window|close"; there is no prefix matching.
// resolve_grants builds every grant as Local with window pattern "main". With such a table, a
// remote origin is refused, and a local page passes only from a window labelled "main".
std::optional<std::string> check_plugin_command(const PermissionTable& table, std::string_view name,
                                                const CallOrigin& origin) {
  const std::string shown = text::quoted_prefix(name);
  auto bar = name.find('|');
  // A name must start with "plugin:" and contain '|'. Otherwise it is refused before the table is
  // consulted, with a message that differs from the one for an unknown key.
  if (!is_plugin_command(name) || bar == std::string_view::npos)
    return "command " + shown + " not allowed: not a plug-in command";
  auto it = table.grants.find(std::string(name));
  if (it == table.grants.end()) return "command " + shown + " not allowed";
  for (const auto& grant : it->second) {
    // Grants for local pages only are skipped for remote origins; a Remote grant is tried for
    // either kind of origin.
    if (grant.context == ExecutionContext::Local && !origin.local_page) continue;
    for (const auto& pattern : grant.windows)
      if (glob_match(pattern, origin.window_label)) return std::nullopt;
  }
  // When no grant fits, the remote reason comes first. The window message is given only to local
  // pages.
  if (!origin.local_page) return "command " + shown + " not allowed from a remote page";
  return "command " + shown + " not allowed in window `" + origin.window_label + "`";
}

}  // namespace corvane::permissions
