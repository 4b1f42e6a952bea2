#include "shell/plugins/store.h"

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "build_config.h"
#include "shell/plugins/paths.h"
#include "shell/plugins/plugins.h"

namespace corvane::shell::plugins {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

std::expected<fs::path, std::string> store_relative_path(const std::string& page_path) {
  if (page_path.empty()) return std::unexpected(std::string("the store path is empty"));
  if (page_path.find('\0') != std::string::npos)
    return std::unexpected(std::string("the store path contains a NUL character"));
  if (page_path.front() == '/')
    return std::unexpected(std::string("the store path must be relative to the program's data folder"));
  fs::path out;
  std::size_t start = 0;
  while (start <= page_path.size()) {
    auto slash = page_path.find('/', start);
    std::string part = page_path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part.empty() || part == "." || part == "..")
      return std::unexpected("the store path has an invalid component `" + part + "`");
    if (part.size() > 255) return std::unexpected(std::string("a store path component is too long"));
    out /= part;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

fs::path store_folder() { return xdg_data_home() / std::string(build::kApplicationId); }

namespace {

std::expected<Json, std::string> read_store_file(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec))) return Json::object();
  if (!fs::is_regular_file(fs::symlink_status(file, ec)))
    return std::unexpected("the store file " + file.string() + " is not a regular file");
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected("cannot read the store file " + file.string());
  std::ostringstream s;
  s << in.rdbuf();
  const std::string text = s.str();
  if (text.empty()) return Json::object();
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object())
    return std::unexpected("the store file " + file.string() + " is not a JSON object");
  return j;
}

// Creates the folders from the data folder down with mode 0700.
std::expected<void, std::string> make_folders(const fs::path& dir) {
  std::error_code ec;
  fs::path at;
  for (const auto& part : dir) {
    at /= part;
    if (fs::is_directory(at, ec)) continue;
    if (::mkdir(at.c_str(), 0700) != 0 && !fs::is_directory(at, ec))
      return std::unexpected("cannot create the folder " + at.string());
  }
  return {};
}

class StorePlugin : public Plugin {
 public:
  std::string_view name() const override { return "store"; }

  std::string page_script() const override {
    return R"JS((function () {
  var api = window.__CORVANE__, internals = window.__CORVANE_INTERNALS__;
  if (!api || !internals) return;
  function call(cmd, args) { return internals.invoke('plugin:store|' + cmd, args); }
  function Store(path) { Object.defineProperty(this, 'path', { value: path, enumerable: true }); }
  var byKey = function (key) { return { key: key }; };
  var methods = {
    get: byKey, has: byKey, delete: byKey,
    set: function (key, value) { return { key: key, value: value === undefined ? null : value }; },
    clear: null, reset: null, keys: null, values: null, entries: null, length: null, reload: null, save: null
  };
  Object.keys(methods).forEach(function (name) {
    var build = methods[name];
    Store.prototype[name] = function () {
      var args = build ? build.apply(null, arguments) : {};
      args.path = this.path;
      return call(name, args);
    };
  });
  Object.freeze(Store.prototype);
  Object.defineProperty(api, 'store', {
    value: Object.freeze({
      load: function (path) { return call('load', { path: path }).then(function (p) { return new Store(p); }); },
      getStore: function (path) {
        return call('get_store', { path: path }).then(function (p) { return p === null ? null : new Store(p); });
      }
    }),
    enumerable: true
  });
})();
)JS";
  }

  bool handle(App&, PluginCall call) override {
    static const char* const kCommands[] = {"load", "get_store", "set", "get", "has", "delete", "clear",
                                            "reset", "keys", "values", "entries", "length", "reload", "save"};
    bool known = false;
    for (const char* c : kCommands) known = known || call.command == c;
    if (!known) return false;
    auto result = run(call.command, call.args);
    if (result) call.reply->resolve(*result);
    else call.reply->reject(result.error());
    return true;
  }

 private:
  struct Loaded {
    fs::path file;
    Json data;
  };

  std::expected<nlohmann::json, std::string> run(const std::string& cmd, const nlohmann::json& args) {
    if (!args.is_object() || !args.contains("path") || !args["path"].is_string())
      return std::unexpected(invalid_args("path", cmd, "expected a string"));
    const std::string name = args["path"].get<std::string>();
    auto rel = store_relative_path(name);
    if (!rel) return std::unexpected(invalid_args("path", cmd, rel.error()));
    const std::string id = rel->generic_string();

    if (cmd == "get_store") return stores_.contains(id) ? nlohmann::json(id) : nlohmann::json(nullptr);

    auto loaded = open(id, *rel, cmd == "reload");
    if (!loaded) return std::unexpected(loaded.error());
    Loaded& s = **loaded;
    if (cmd == "load" || cmd == "reload") return cmd == "load" ? nlohmann::json(id) : nlohmann::json(nullptr);

    auto key = [&]() -> std::expected<std::string, std::string> {
      if (!args.contains("key") || !args["key"].is_string())
        return std::unexpected(invalid_args("key", cmd, "expected a string"));
      return args["key"].get<std::string>();
    };
    if (cmd == "get" || cmd == "has") {
      auto k = key();
      if (!k) return std::unexpected(k.error());
      auto it = s.data.find(*k);
      if (cmd == "has") return it != s.data.end();
      return it == s.data.end() ? nlohmann::json(nullptr) : nlohmann::json::parse(it->dump());
    }
    if (cmd == "keys" || cmd == "values" || cmd == "entries") {
      nlohmann::json out = nlohmann::json::array();
      for (auto it = s.data.begin(); it != s.data.end(); ++it) {
        nlohmann::json v = nlohmann::json::parse(it.value().dump());
        if (cmd == "keys") out.push_back(it.key());
        else if (cmd == "values") out.push_back(std::move(v));
        else out.push_back(nlohmann::json::array({it.key(), std::move(v)}));
      }
      return out;
    }
    if (cmd == "length") return s.data.size();

    // Changes: applied to a copy, kept only once the file holds them.
    Json next = s.data;
    nlohmann::json answer = nullptr;
    if (cmd == "set") {
      auto k = key();
      if (!k) return std::unexpected(k.error());
      if (!args.contains("value")) return std::unexpected(invalid_args("value", cmd, "missing field `value`"));
      next[*k] = Json::parse(args["value"].dump());
    } else if (cmd == "delete") {
      auto k = key();
      if (!k) return std::unexpected(k.error());
      answer = next.erase(*k) > 0;
    } else if (cmd == "clear" || cmd == "reset") {
      next = Json::object();  // no defaults are configured, so a reset empties the store too
    }
    if (auto saved = save(s.file, next); !saved) return std::unexpected(saved.error());
    s.data = std::move(next);
    return answer;
  }

  std::expected<Loaded*, std::string> open(const std::string& id, const fs::path& rel, bool reread) {
    auto it = stores_.find(id);
    if (it != stores_.end() && !reread) return &it->second;
    const fs::path file = store_folder() / rel;
    auto data = read_store_file(file);
    if (!data) return std::unexpected(data.error());
    auto& slot = stores_[id];
    slot.file = file;
    slot.data = std::move(*data);
    return &slot;
  }

  static std::expected<void, std::string> save(const fs::path& file, const Json& data) {
    if (auto made = make_folders(file.parent_path()); !made) return made;
    return write_file_atomically(file, data.dump(2) + "\n", 0600);
  }

  std::map<std::string, Loaded> stores_;  // main thread only
};

}  // namespace

std::unique_ptr<Plugin> make_store_plugin() { return std::make_unique<StorePlugin>(); }

}  // namespace corvane::shell::plugins
