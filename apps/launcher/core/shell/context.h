// What the program that embeds the shell hands it through ShellBuilder::build:
// the window main's settings and icon, the identity shown to automation and to
// the "app" commands, the source of the pages and the check of plug-in
// commands. The shell knows nothing of where these come from.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvane::shell {

// The window main's settings the shell applies.
struct WindowSettings {
  std::string url = "index.html";  // the start page, under our own origin
  std::string title = "Corvane";
  int width = 1280;
  int height = 800;
  int min_width = 1024;
  int min_height = 700;
  bool decorations = false;
  bool resizable = true;
  bool visible = true;  // shown once created
  bool focus = true;    // and given the focus
};

// The window's icon: 8-bit RGBA, width * height * 4 bytes in static storage;
// ignored when the sizes do not match.
struct WindowIcon {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> rgba;
};

struct AppIdentity {
  std::string product_name;  // the name automation sessions see
  std::string package_name;  // answered by "plugin:app|name"
  std::string version_text;  // answered by "plugin:app|version"
  std::uint64_t major = 0, minor = 0, patch = 0;
};

// One answer of the page protocol.
struct PageResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::optional<std::string> content_security_policy;  // pages only
};

// Serves the pages of the window main (our scheme, host localhost).
class PageSource {
 public:
  virtual ~PageSource() = default;
  // Main thread. `url` is the requested URL of our own origin.
  virtual PageResponse serve(std::string_view url) const = 0;
};

// Who makes a plug-in call.
struct CallOrigin {
  std::string window_label;   // "main"
  bool local_page = true;     // the page is one of ours (our scheme), not a remote URL
};

// A plug-in command: "plugin:<plugin>|<command>".
inline bool is_plugin_command(std::string_view name) { return name.starts_with("plugin:"); }

// nullopt: the plug-in command `name` ("plugin:<plugin>|<command>") may run.
// Otherwise the refusal text the page's promise is rejected with.
using PluginCommandCheck = std::function<std::optional<std::string>(std::string_view name, const CallOrigin& origin)>;

struct ShellContext {
  WindowSettings window;
  WindowIcon icon;
  AppIdentity identity;
  bool with_global_page_api = true;
  std::shared_ptr<const PageSource> pages;
  PluginCommandCheck check_plugin_command;
};

}  // namespace corvane::shell
