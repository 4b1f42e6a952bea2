// Factories of the shell plug-ins written here, and the two built-in command
// plug-ins "window" and "app". The shell registers them in its own order.
#pragma once
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/plugin.h"

namespace corvane::shell::plugins {

// Launch at login through ~/.config/autostart/<application id>.desktop.
// `exec_path` empty: the running program (/proc/self/exe).
std::unique_ptr<Plugin> make_autostart_plugin(std::string exec_path = {});
// Desktop notifications through the session's notification service.
std::unique_ptr<Plugin> make_notification_plugin();
// GTK file chooser and message dialog.
std::unique_ptr<Plugin> make_dialog_plugin();
// JSON store files in $XDG_DATA_HOME/<application id>/.
std::unique_ptr<Plugin> make_store_plugin();
// Platform and machine information; injects internals.plugins.os.
std::unique_ptr<Plugin> make_os_plugin();
// Built-in "window" commands of the window main.
std::unique_ptr<Plugin> make_window_commands_plugin();
// Built-in "app" commands: name, version (as given), identifier.
std::unique_ptr<Plugin> make_app_commands_plugin(std::string name, std::string version);

// Deep links: URLs of the configured schemes that the system hands to the
// program (launch arguments, arguments forwarded by a second launch), emitted
// as "deep-link://new-url" with the JSON array of URL strings.
class DeepLinkPlugin : public Plugin {
 public:
  explicit DeepLinkPlugin(std::vector<std::string> schemes);
  std::string_view name() const override { return "deep-link"; }
  std::string page_script() const override;
  bool handle(App& app, PluginCall call) override;

  // The URLs of our schemes among `args` (program arguments, without argv[0]
  // or with it: non-URLs are skipped). Held until deliver_pending() when they
  // arrive before the setup step subscribed; emitted at once afterwards.
  // Any thread.
  void handle_launch_args(App& app, const std::vector<std::string>& args);
  // Called by the setup step right after it subscribed to "deep-link://new-url".
  void deliver_pending(App& app);

  // Whether `text` is a URL of one of our schemes.
  bool accepts(const std::string& text) const;

 private:
  std::vector<std::string> schemes_;
  std::mutex mu_;
  bool subscribed_ = false;
  std::vector<std::vector<std::string>> pending_;
  std::optional<std::vector<std::string>> current_;  // URLs that started the program
};
// `schemes`: the program's deep-link schemes, lower-case ("corvane").
std::unique_ptr<DeepLinkPlugin> make_deep_link_plugin(std::vector<std::string> schemes);

// Locations (exposed for tests).
std::filesystem::path autostart_file_path();   // $XDG_CONFIG_HOME/autostart/<id>.desktop
std::filesystem::path store_folder();          // $XDG_DATA_HOME/<id>/

}  // namespace corvane::shell::plugins
