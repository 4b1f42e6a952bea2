/*
 * Gathers platform values for the page: fixed fields from OsInfo, the machine and kernel release
 * from uname, and a locale tag from the environment. page_script() bakes the values into the
 * script as JSON when it is built. handle() calls os_info() again on every command, so the page's
 * locale(), which goes through a command, reads the environment at call time.
 */
#include "shell/plugins/os.h"

#include <sys/utsname.h>

#include <cctype>
#include <cstdlib>

#include "shell/plugins/plugins.h"

namespace corvane::shell::plugins {

std::optional<std::string> locale_from_environment() {
  // The first variable that is set and non-empty decides. A later variable is never consulted,
  // even when that first one turns out to be "C" or not a valid tag.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (!v || !*v) continue;
    std::string s = v;
    // The encoding and modifier are cut off. "en_US.UTF-8" becomes "en_US" and then "en-US" below,
    // "de_DE@euro" becomes "de-DE", and "C.UTF-8" becomes "C" and yields none.
    s = s.substr(0, s.find_first_of(".@"));
    if (s.empty() || s == "C" || s == "POSIX") return std::nullopt;
    for (auto& c : s) {
      if (c == '_') c = '-';
      // A language tag has letters, digits and hyphens only; anything else is not a locale name.
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return std::nullopt;
    }
    return s;
  }
  return std::nullopt;
}

OsInfo os_info() {
  OsInfo info;
  utsname u{};
  // If uname fails, arch and version stay empty strings.
  if (uname(&u) == 0) {
    info.arch = u.machine;
    info.version = u.release;
  }
  info.locale = locale_from_environment();
  return info;
}

nlohmann::json os_values(const OsInfo& i) {
  return {{"platform", i.platform}, {"arch", i.arch},       {"family", i.family},
          {"osType", i.os_type},    {"version", i.version}, {"exeExtension", i.exe_extension},
          {"eol", i.eol},           {"locale", i.locale ? nlohmann::json(*i.locale) : nlohmann::json(nullptr)}};
}

namespace {

class OsPlugin : public Plugin {
 public:
  std::string_view name() const override { return "os"; }

  std::string page_script() const override {
    // The values go in as JSON data; the rest of the script is constant.
    return "(function (values) {\n" R"JS(  var internals = window.__CORVANE_INTERNALS__;
  if (!internals) return;
  if (!internals.plugins) internals.plugins = {};
  internals.plugins.os = Object.freeze(values);
  var api = window.__CORVANE__;
  if (!api) return;
  Object.defineProperty(api, 'os', {
    value: Object.freeze({
      platform: function () { return values.platform; },
      arch: function () { return values.arch; },
      family: function () { return values.family; },
      type: function () { return values.osType; },
      version: function () { return values.version; },
      exeExtension: function () { return values.exeExtension; },
      locale: function () { return internals.invoke('plugin:os|locale', {}); }
    }),
    enumerable: true
  });
}))JS" "(" + os_values(os_info()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ");\n";
  }

  // Unknown commands return false and are left unanswered here.
  bool handle(App&, PluginCall call) override {
    const OsInfo info = os_info();
    const std::string& c = call.command;
    if (c == "platform") call.reply->resolve(info.platform);
    else if (c == "arch") call.reply->resolve(info.arch);
    else if (c == "family") call.reply->resolve(info.family);
    else if (c == "os_type") call.reply->resolve(info.os_type);
    else if (c == "version") call.reply->resolve(info.version);
    else if (c == "exe_extension") call.reply->resolve(info.exe_extension);
    else if (c == "locale") call.reply->resolve(info.locale ? nlohmann::json(*info.locale) : nlohmann::json(nullptr));
    else return false;
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_os_plugin() { return std::make_unique<OsPlugin>(); }

}  // namespace corvane::shell::plugins
