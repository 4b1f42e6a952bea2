// Helpers for plug-in tests: a call with a recording reply, and a temporary
// folder that the XDG variables point at.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/fake_app.h"
#include "shell/plugin.h"

namespace corvane::testing {

struct PluginCallResult {
  bool handled;
  RecordingReply::Answer answer;
};

inline PluginCallResult call_plugin(shell::Plugin& plugin, shell::App& app, const std::string& command,
                                    nlohmann::json args = nlohmann::json::object(), std::string label = "main") {
  auto reply = std::make_shared<RecordingReply>();
  bool handled = plugin.handle(app, shell::PluginCall{command, std::move(args), reply, std::move(label)});
  if (!handled) return {false, {false, "<not handled>"}};
  auto answer = reply->peek();
  return {true, answer ? *answer : RecordingReply::Answer{false, "<no answer>"}};
}

// The whole content of a file ("" when it cannot be read).
inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class TempXdg {
 public:
  TempXdg() {
    char tmpl[] = "/tmp/corvane-plugins-XXXXXX";
    root = mkdtemp(tmpl);
    std::filesystem::create_directories(root / "home");
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  }
  ~TempXdg() { std::filesystem::remove_all(root); }
  std::filesystem::path root;
};

}  // namespace corvane::testing
