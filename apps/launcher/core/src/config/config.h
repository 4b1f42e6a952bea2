// The compiled-in configuration of the launcher: identity, the one window, the
// page security policy, plug-in settings and package metadata. Nothing is read
// from a file at run time; build_app_context assembles it once at start-up.
#pragma once
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/config/assets.h"
#include "src/config/permissions.h"

namespace corvane::config {

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = "Corvane";
  int width = 1280;
  int height = 800;
  int min_width = 1024;
  int min_height = 700;
  std::optional<int> max_width, max_height, x, y;  // none: no maximum, the system places it
  bool decorations = false;
  std::string title_bar_style = "Overlay";
  bool visible = true, focus = true, focusable = true, create = true;
  bool resizable = true, maximizable = true, minimizable = true, closable = true, shadow = true,
       drag_drop_enabled = true;
  bool center = false, fullscreen = false, maximized = false, transparent = false, always_on_top = false,
       always_on_bottom = false, hidden_title = false, skip_taskbar = false, content_protected = false,
       visible_on_all_workspaces = false, accept_first_mouse = false, incognito = false,
       use_https_scheme = false, zoom_hotkeys_enabled = false;
  // theme, devtools, background throttling, user agent, proxy, data folder: not set.
};

struct SecurityPolicy {
  // In force for every page the page protocol serves.
  std::string production_csp;
  // Development builds that load the pages from the development URL only.
  std::string development_csp;
  bool freeze_prototype = false;
  bool asset_protocol_enabled = false;
  std::vector<std::string> asset_protocol_scope;  // empty
  // No extra response headers, no capabilities of its own (the permission table holds them).
};

// The program's version: what the shell reports, the pages are served with and
// the diagnostics file gives.
inline constexpr std::string_view kAppVersion = "0.2.0-beta.1";

// The Semantic Versioning 2.0.0 form of a version text.
struct SemanticVersion {
  using Identifier = std::variant<std::uint64_t, std::string>;
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<Identifier> pre_release;
  std::vector<std::string> build;
  bool operator==(const SemanticVersion&) const = default;
};
std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

struct PackageMetadata {
  std::string name;          // "Corvane"
  std::string version_text;  // "0.2.0-beta.1"
  SemanticVersion version;
  std::string authors;       // "Corvane"
  std::string description;   // "Corvane launcher app"
  std::string package_name;  // the native core's package name
};

struct ApplicationConfig {
  std::string product_name;     // "Corvane"
  std::string main_binary_name; // "Corvane"
  std::string version;          // "0.2.0-beta.1"
  std::string identifier;       // build setting: reverse-DNS prefix + "launcher"
  std::vector<WindowConfig> windows;  // exactly one, "main"
  SecurityPolicy security;
  bool with_global_page_api = true;
  std::string frontend_dist;    // "../out"
  std::string dev_url;          // "http://localhost:3104/", checked to parse as a URL
  std::vector<std::string> bundle_icons;
  nlohmann::json plugins;       // PluginSettings
};

// The default window icon: 32 x 32, 8-bit RGBA.
struct WindowIcon {
  int width = 32;
  int height = 32;
  std::span<const std::uint8_t> rgba;  // 4096 bytes, static storage
};

// Everything the shell reads after start-up; immutable once built.
struct AppContext {
  ApplicationConfig config;
  PackageMetadata package;
  WindowIcon default_window_icon;
  permissions::PermissionTable permissions;
  std::shared_ptr<const assets::AssetStore> assets;
};

// The values, each built from constants (usable before the context exists,
// e.g. by plug-ins registered ahead of the configuration build).
std::string production_policy();
std::string development_policy();
nlohmann::json plugin_settings();
std::vector<std::string> deep_link_schemes();  // from plugin_settings(): {"corvane"}
WindowConfig main_window_config();
PackageMetadata package_metadata();  // aborts only if the built-in version does not parse
ApplicationConfig application_config();
WindowIcon default_window_icon();

// Assembles the application context around the asset store. Fails only when a
// built-in value does not parse (the start-up then exits with status 101).
std::expected<AppContext, std::string> build_app_context(std::shared_ptr<const assets::AssetStore> store);

}  // namespace corvane::config
