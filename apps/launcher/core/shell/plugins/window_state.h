// Window-state persistence: ".window-state.json" in the program's
// configuration folder ($XDG_CONFIG_HOME/<application id>/) keeps, per window
// label, size, position, maximised, visible, decorations and full screen. It
// is written whenever the state settles and at exit, and applied when the
// window is made. A hidden state is never restored as hidden.
#pragma once
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/plugin.h"

namespace corvane::shell::plugins {

inline constexpr std::string_view kWindowStateFileName = ".window-state.json";

struct WindowStateRecord {
  int width = 0, height = 0;  // the size when neither maximised nor full screen
  std::optional<int> x, y;    // none: the system places the window
  bool maximized = false;
  bool visible = true;
  std::optional<bool> decorated;  // none: as the window is configured
  bool fullscreen = false;
  bool operator==(const WindowStateRecord&) const = default;
};
using WindowStates = std::map<std::string, WindowStateRecord>;

std::filesystem::path window_state_file();
// Unreadable or malformed text yields no entries; a malformed entry is skipped.
WindowStates parse_window_states(std::string_view text);
std::string write_window_states(const WindowStates& states);
// Writes `text` as the state file at `path`: the folder (made when missing,
// mode 0700) must not be a link, and the text goes to a fresh temporary name
// opened without following links, then renamed over `path`. False on failure.
bool write_window_state_file(const std::filesystem::path& path, const std::string& text);

std::unique_ptr<Plugin> make_window_state_plugin();

}  // namespace corvane::shell::plugins
