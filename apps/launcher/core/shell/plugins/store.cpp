/*
 * Implements the page's key-value stores. The page script gives window.__CORVANE__.store `load`
 * and `getStore`, and a Store object whose methods forward to 'plugin:store|<cmd>' with the
 * store's path. `handle` accepts the known commands and passes them to `run`. `run` checks the
 * path, loads the store from disk on first use (or on reload) into `stores_`, answers reads from
 * memory, and applies each change to a copy. That copy is written to its file before memory is
 * updated. All file access starts at the data folder and opens each folder with O_NOFOLLOW.
 */
#include "shell/plugins/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <random>
#include <utility>

#include <nlohmann/json.hpp>

#include "build_config.h"
#include "lib/text.h"
#include "lib/unique_fd.h"
#include "shell/plugins/paths.h"
#include "shell/plugins/plugins.h"

namespace corvane::shell::plugins {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Splits on '/' and checks each part. For example, "prefs/ui.json" gives prefs/ui.json, while
// "prefs//ui.json" and "../x" are refused.
std::expected<fs::path, std::string> store_relative_path(const std::string& page_path) {
  if (page_path.empty()) return std::unexpected(std::string("the store path is empty"));
  if (page_path.find('\0') != std::string::npos)
    return std::unexpected(std::string("the store path contains a NUL character"));
  if (page_path.front() == '/')
    return std::unexpected(std::string("the store path must be relative to the program's data folder"));
  fs::path out;
  std::size_t start = 0;
  // `<=` lets a trailing slash produce a last, empty part, so "prefs/" is rejected rather than
  // treated as "prefs".
  while (start <= page_path.size()) {
    auto slash = page_path.find('/', start);
    std::string part = page_path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part.empty() || part == "." || part == "..")
      return std::unexpected("the store path has an invalid component `" + text::quoted_prefix(part) + "`");
    // Any single component longer than 255 bytes is refused before the filesystem sees it.
    if (part.size() > 255) return std::unexpected(std::string("a store path component is too long"));
    out /= part;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

fs::path store_folder() { return xdg_data_home() / std::string(build::kApplicationId); }

namespace {

using Fd = ::corvane::UniqueFd;

std::string errno_text() { return std::strerror(errno); }

// Creates the folders down to the data folder with mode 0700 (above it, the
// user's own folders are taken as they are).
std::expected<void, std::string> make_folders(const fs::path& dir) {
  // Folders that already exist, including the user's own above the data folder, are left with
  // their mode untouched. A failed mkdir is accepted when the folder exists afterwards, for
  // example when another process created it at the same moment.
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

// The folder that holds the store file `rel`, walked one component at a time
// from the data folder with O_NOFOLLOW, so that a link planted anywhere inside
// it cannot lead a read or a write elsewhere. `create`: missing folders are
// made (0700); otherwise a missing one gives an empty Fd.
std::expected<Fd, std::string> open_store_dir(const fs::path& rel, bool create) {
  // Only the root is created by path here; everything below it is reached through descriptors
  // relative to the folder opened before.
  const fs::path root = store_folder();
  if (create)
    if (auto made = make_folders(root); !made) return std::unexpected(made.error());
  Fd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) {
    // When reading, a missing data folder just means no store exists yet; read_store_file turns
    // the empty Fd into an empty object.
    if (errno == ENOENT && !create) return Fd();
    return std::unexpected("cannot open the store folder " + root.string() + ": " + errno_text());
  }
  fs::path at = root;
  const fs::path parent = rel.parent_path();
  for (const auto& part : parent) {
    at /= part;
    Fd next(::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next && errno == ENOENT) {
      if (!create) return Fd();
      // EEXIST is tolerated when a concurrent creator made the folder first. The reopen below
      // still refuses it if it is a link or not a folder.
      if (::mkdirat(dir.get(), part.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected("cannot create the folder " + at.string());
      next = Fd(::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!next) return std::unexpected("cannot open the store folder " + at.string() + ": " + errno_text());
    // The move closes the parent's descriptor, so only the current folder stays open.
    dir = std::move(next);
  }
  return dir;
}

// A missing folder or file yields an empty object, so a new store starts empty and is created on
// its first change.
std::expected<Json, std::string> read_store_file(const fs::path& rel) {
  const fs::path file = store_folder() / rel;
  auto dir = open_store_dir(rel, false);
  if (!dir) return std::unexpected(dir.error());
  if (!*dir) return Json::object();
  const std::string name = rel.filename().string();
  struct stat st {};
  // The name is checked without following a link before it is opened at all.
  if (::fstatat(dir->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Json::object();
    return std::unexpected("cannot read the store file " + file.string());
  }
  if (!S_ISREG(st.st_mode)) return std::unexpected("the store file " + file.string() + " is not a regular file");
  // O_NONBLOCK means that a FIFO swapped in after the check cannot block the open. The fstat on
  // the open descriptor then checks again that it is a regular file.
  Fd fd(::openat(dir->get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd || ::fstat(fd.get(), &st) != 0) return std::unexpected("cannot read the store file " + file.string());
  if (!S_ISREG(st.st_mode)) return std::unexpected("the store file " + file.string() + " is not a regular file");
  std::string text;
  char buf[16 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected("cannot read the store file " + file.string());
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  // An empty file counts as an empty store, not as a parse error.
  if (text.empty()) return Json::object();
  // With exceptions off, invalid JSON gives a discarded value instead of throwing.
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object())
    return std::unexpected("the store file " + file.string() + " is not a JSON object");
  return j;
}

// Through a temporary file in the same (walked) folder and a rename, so a
// reader sees the old or the new file; the rename replaces a link at the name
// itself, never its target.
std::expected<void, std::string> write_store_file(const fs::path& rel, const std::string& bytes) {
  auto dir = open_store_dir(rel, true);
  if (!dir) return std::unexpected(dir.error());
  const fs::path file = store_folder() / rel;
  const std::string name = rel.filename().string();
  std::random_device rd;
  // A random suffix and O_EXCL below mean an existing file is never reused. On a name clash,
  // creation fails instead.
  const std::string tmp = "." + name + "." + std::to_string(rd()) + ".tmp";
  const fs::path tmp_path = file.parent_path() / tmp;
  Fd fd(::openat(dir->get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected("cannot create " + tmp_path.string() + ": " + errno_text());
  // errno is captured before reset and unlinkat can overwrite it, and the half-written temporary
  // file is removed.
  auto fail = [&](const std::string& what) {
    std::string err = errno_text();
    fd.reset();
    ::unlinkat(dir->get(), tmp.c_str(), 0);
    return std::unexpected(what + ": " + err);
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write counts as a failure so the loop cannot spin forever.
    if (n <= 0) return fail("cannot write " + tmp_path.string());
    done += static_cast<std::size_t>(n);
  }
  // The data reaches the disk before the rename makes it visible under the real name.
  if (::fsync(fd.get()) != 0) return fail("cannot write " + tmp_path.string());
  fd.reset();
  if (::renameat(dir->get(), tmp.c_str(), dir->get(), name.c_str()) != 0) {
    std::string err = errno_text();
    ::unlinkat(dir->get(), tmp.c_str(), 0);
    return std::unexpected("cannot replace " + file.string() + ": " + err);
  }
  return {};
}

class StorePlugin : public Plugin {
 public:
  std::string_view name() const override { return "store"; }

  // Each Store keeps only the path id returned by the native side. Methods with a null builder
  // send only `{path}`. `set` turns undefined into null, since undefined cannot travel as JSON.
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

  // Commands not in the list return false, so this plugin does not claim them.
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
    fs::path file;  // relative to the data folder
    Json data;
  };

  // Every command needs a valid path. The id, the generic form of the checked path such as
  // "prefs/ui.json", is the key in `stores_` and the value handed back to the page.
  std::expected<nlohmann::json, std::string> run(const std::string& cmd, const nlohmann::json& args) {
    if (!args.is_object() || !args.contains("path") || !args["path"].is_string())
      return std::unexpected(invalid_args("path", cmd, "expected a string"));
    const std::string name = args["path"].get<std::string>();
    auto rel = store_relative_path(name);
    if (!rel) return std::unexpected(invalid_args("path", cmd, rel.error()));
    const std::string id = rel->generic_string();

    // Reports only whether this process has loaded the store; the disk is not touched.
    if (cmd == "get_store") return stores_.contains(id) ? nlohmann::json(id) : nlohmann::json(nullptr);

    // Any other command loads the store first if needed, so `get` works without an earlier `load`.
    // `reload` always rereads the file.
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
      // Copying through dump and parse converts the ordered_json value into a plain json answer. A
      // missing key and a stored null both answer null; `has` tells them apart.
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
      // Overwrites any earlier value for the key; the value is converted into ordered_json the
      // same way.
      next[*k] = Json::parse(args["value"].dump());
    } else if (cmd == "delete") {
      auto k = key();
      if (!k) return std::unexpected(k.error());
      // Answers whether the key existed. The file is rewritten even when nothing was removed, as
      // it is for `save`, `clear` and `reset`.
      answer = next.erase(*k) > 0;
    } else if (cmd == "clear" || cmd == "reset") {
      next = Json::object();  // no defaults are configured, so a reset empties the store too
    }
    // When the write fails, memory keeps the old data, so it never holds a change the file lacks.
    if (auto saved = save(s.file, next); !saved) return std::unexpected(saved.error());
    s.data = std::move(next);
    return answer;
  }

  // Returns a pointer into `stores_`, which std::map keeps valid while other entries are added. If
  // a reread fails, an existing entry is left as it was.
  std::expected<Loaded*, std::string> open(const std::string& id, const fs::path& rel, bool reread) {
    auto it = stores_.find(id);
    if (it != stores_.end() && !reread) return &it->second;
    auto data = read_store_file(rel);
    if (!data) return std::unexpected(data.error());
    auto& slot = stores_[id];
    slot.file = rel;
    slot.data = std::move(*data);
    return &slot;
  }

  // Two-space indentation and a trailing newline.
  static std::expected<void, std::string> save(const fs::path& rel, const Json& data) {
    return write_store_file(rel, data.dump(2) + "\n");
  }

  std::map<std::string, Loaded> stores_;  // main thread only
};

}  // namespace

std::unique_ptr<Plugin> make_store_plugin() { return std::make_unique<StorePlugin>(); }

}  // namespace corvane::shell::plugins
