/*
 * Implements the autostart plug-in: three page commands that check for, write or remove one XDG
 * autostart desktop file under the user's config directory. The entry's Exec line comes from
 * desktop_exec_quote, which applies Exec quoting first and then the desktop file's string
 * escaping; autostart_entry wraps that line in a fixed entry. The page script only forwards calls
 * to invoke, so handle() is where every check happens.
 */
#include "shell/plugins/autostart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "build_config.h"
#include "shell/plugins/paths.h"
#include "shell/plugins/plugins.h"

namespace corvane::shell::plugins {
namespace fs = std::filesystem;

// The order of the two passes matters. For a"b, the first pass gives "a\"b", and the second turns
// that backslash into two, giving "a\\"b". A reader undoes the passes in reverse.
std::string desktop_exec_quote(const std::string& path) {
  // Quoting rules of the Exec key first...
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    // A lone % would start a field code such as %f; %% stands for a literal percent sign.
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  // ...then the string escaping every value of a desktop file goes through.
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

std::string autostart_entry(const std::string& exec_path) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=Corvane\n"
         "Comment=Corvane launcher\n"
         "Exec=" + desktop_exec_quote(exec_path) + "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

fs::path autostart_file_path() {
  // The file name is the application id, so enable, disable and is_enabled all address the same
  // single file.
  return xdg_config_home() / "autostart" / (std::string(build::kApplicationId) + ".desktop");
}

namespace {

std::string self_exe() {
  std::error_code ec;
  // If the link cannot be read, the empty string makes enable refuse rather than write an Exec
  // line with no program.
  auto p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

class AutostartPlugin : public Plugin {
 public:
  explicit AutostartPlugin(std::string exec) : exec_(std::move(exec)) {}
  std::string_view name() const override { return "autostart"; }

  // The property is defined only when both globals exist. It is defined without writable or
  // configurable, so a page script cannot replace it afterwards.
  std::string page_script() const override {
    return R"JS((function () {
  var api = window.__CORVANE__, internals = window.__CORVANE_INTERNALS__;
  if (!api || !internals) return;
  function call(cmd) { return internals.invoke('plugin:autostart|' + cmd, {}); }
  Object.defineProperty(api, 'autostart', {
    value: Object.freeze({
      isEnabled: function () { return call('is_enabled'); },
      enable: function () { return call('enable'); },
      disable: function () { return call('disable'); }
    }),
    enumerable: true
  });
})();
)JS";
  }

  bool handle(App&, PluginCall call) override {
    const fs::path file = autostart_file_path();
    if (call.command == "is_enabled") {
      struct stat st{};
      // lstat does not follow links, so a symbolic link at this path reports false even when it
      // points at a regular file.
      call.reply->resolve(::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode));
      return true;
    }
    if (call.command == "enable") {
      // A path given at construction wins; an empty one falls back to the running executable.
      std::string exec = exec_.empty() ? self_exe() : exec_;
      if (exec.empty()) {
        call.reply->reject("cannot find the program's own path");
        return true;
      }
      std::error_code ec;
      // create_directories does not fail when the directory already exists, so only a real failure
      // is rejected.
      fs::create_directories(file.parent_path(), ec);
      if (ec) {
        call.reply->reject("cannot create " + file.parent_path().string() + ": " + ec.message());
        return true;
      }
      // The entry is written with mode 0644; a failed write rejects with the helper's own message.
      auto written = write_file_atomically(file, autostart_entry(exec), 0644);
      if (!written) call.reply->reject(written.error());
      else call.reply->resolve(nullptr);
      return true;
    }
    if (call.command == "disable") {
      // unlink never follows a link: a link put there is removed, not its target.
      if (::unlink(file.c_str()) != 0 && errno != ENOENT)
        call.reply->reject("cannot remove " + file.string() + ": " + std::strerror(errno));
      else
        call.reply->resolve(nullptr);
      return true;
    }
    // false tells the caller this plug-in has no such command; no answer has been given.
    return false;
  }

 private:
  std::string exec_;
};

}  // namespace

std::unique_ptr<Plugin> make_autostart_plugin(std::string exec_path) {
  return std::make_unique<AutostartPlugin>(std::move(exec_path));
}

}  // namespace corvane::shell::plugins
