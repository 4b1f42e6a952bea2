/*
 * Screens and routes calls that arrive as JSON messages from the page. prepare checks the page
 * origin, parses the envelope and compares its key, and produces a PreparedCall that holds either
 * a refusal or the envelope. hand_over then answers or dispatches that call. Names starting with
 * the plugin prefix go through the permission check and plugin lookup in route_plugin, and other
 * names go to the program's invoke callback. read_long_message runs prepare on a worker and always
 * runs hand_over or a rejection back on the main thread, followed by next.
 */
#include "shell/ipc.h"

#include <optional>

#include "lib/strict_json.h"
#include "lib/text.h"
#include "shell/events.h"
#include "shell/invoke_key.h"

namespace corvane::shell {

bool is_own_origin(std::string_view uri) {
  if (!uri.starts_with(kOwnOrigin)) return false;
  auto rest = uri.substr(kOwnOrigin.size());
  // The origin must end at a path, query or fragment boundary. A URI whose text merely continues
  // past kOwnOrigin, for example with extra host characters, is refused.
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::expected<Envelope, std::string> parse_envelope(std::string_view text) {
  using strict_json::Kind;
  strict_json::Cursor c(text);
  auto fail = [](std::string why) { return std::unexpected(std::move(why)); };
  if (auto k = c.peek(); !k || *k != Kind::Object) return fail("not a JSON object");
  if (!c.begin_object()) return fail("not a JSON object");
  std::optional<std::string> cmd, key, args;
  bool bytes = false, seen_bytes = false;
  while (true) {
    auto name = c.next_key();
    if (!name) return fail(name.error().text());
    // next_key yields an empty optional at the closing brace, which ends the member loop.
    if (!*name) break;
    const std::string& n = **name;
    if (n == "cmd" || n == "key") {
      auto& slot = n == "cmd" ? cmd : key;
      if (slot) return fail("member `" + n + "` given twice");
      auto v = c.read_string();
      if (!v) return fail("member `" + n + "` is not a string");
      slot = std::move(*v);
    } else if (n == "args") {
      if (args) return fail("member `args` given twice");
      // args may be any JSON value and is kept as its exact source text, sliced between the cursor
      // offsets before and after skipping it.
      std::size_t start = c.offset();
      if (auto s = c.skip_value(); !s) return fail(s.error().text());
      args = std::string(text.substr(start, c.offset() - start));
    } else if (n == "bytes") {
      if (seen_bytes) return fail("member `bytes` given twice");
      seen_bytes = true;
      auto v = c.read_bool();
      if (!v) return fail("member `bytes` is not a boolean");
      bytes = *v;
    } else {
      if (auto s = c.skip_value(); !s) return fail(s.error().text());
    }
  }
  if (auto f = c.finish(); !f) return fail(f.error().text());
  if (!cmd) return fail("member `cmd` missing");
  if (!key) return fail("member `key` missing");
  Envelope env{std::move(*cmd), std::move(*key), {}, bytes};
  // With bytes set, args_json stays empty. Otherwise a missing args member becomes the text "{}".
  if (!bytes) env.args_json = args ? std::move(*args) : std::string("{}");
  return env;
}

std::string command_not_found(std::string_view name) {
  std::string out = "Command ";
  out += text::quoted_prefix(name);
  out += " not found";
  return out;
}

PreparedCall IpcRouter::prepare(std::string_view page_uri, std::string_view message) const {
  PreparedCall out;
  auto refuse = [&](std::string_view text) {
    out.refusal = std::string(text);
    return std::move(out);
  };
  if (!is_own_origin(page_uri)) return refuse(kRefusedOrigin);
  auto env = parse_envelope(message);
  if (!env) return refuse(kRefusedMessage);
  if (!invoke_key_matches(deps_.key, env->key)) return refuse(kRefusedKey);
  // Plugin JSON is parsed here, off the main thread when called from read_long_message. Parsing
  // without exceptions turns bad text into a discarded value, and route_plugin later rejects that
  // value.
  if (is_plugin_command(env->cmd) && !env->bytes) {
    // Null stands for no arguments; anything else but an object is refused.
    auto parsed = nlohmann::json::parse(env->args_json, nullptr, false);
    out.plugin_args = parsed.is_object() || parsed.is_null() ? std::move(parsed)
                                                             : nlohmann::json(nlohmann::json::value_t::discarded);
  }
  out.env = std::move(*env);
  return out;
}

void IpcRouter::hand_over(PreparedCall call, std::shared_ptr<Reply> reply) {
  if (call.refusal) {
    reply->reject(*call.refusal);
    return;
  }
  if (is_plugin_command(call.env.cmd)) {
    route_plugin(call, std::move(reply));
    return;
  }
  // The program's own commands skip the permission table.
  Envelope& env = call.env;
  // The name is copied before env.cmd is moved into the command, so the not-found message can
  // still show it.
  std::string name = env.cmd;
  CommandCall command{std::move(env.cmd), std::move(env.args_json), env.bytes, reply, deps_.app};
  // A missing invoke callback, or one that returns false, means the name is unknown.
  if (!deps_.invoke || !deps_.invoke(std::move(command))) reply->reject(command_not_found(name));
}

void read_long_message(std::shared_ptr<IpcRouter> router, std::string uri, std::shared_ptr<const char> message,
                       std::shared_ptr<Reply> reply, LongMessageHops hops, std::function<void()> next) {
  // On the main thread: the call answered one way or the other, then the next message.
  auto finish = [router, reply, next](std::shared_ptr<PreparedCall> prepared) {
    bool handed_over = false;
    if (prepared) {
      try {
        router->hand_over(std::move(*prepared), reply);
        handed_over = true;  // a task command answers later
      } catch (...) {
      }
    }
    if (!handed_over) reply->reject(std::string(kRefusedUnread));  // unless something answered already
    if (next) next();
  };
  auto to_main = hops.to_main;
  auto work = [router, uri = std::move(uri), message = std::move(message), read = std::move(hops.read), to_main,
               finish] {
    std::shared_ptr<PreparedCall> prepared;
    try {
      const std::string_view text(message ? message.get() : "");
      // An optional read hook stands in for prepare. Any exception leaves prepared null.
      prepared = std::make_shared<PreparedCall>(read ? read(*router, uri, text) : router->prepare(uri, text));
    } catch (...) {
      prepared.reset();  // answered as unread on the main thread
    }
    to_main([finish, prepared = std::move(prepared)] { finish(prepared); });
  };
  try {
    // If to_worker throws, finish runs right here with null, so the reply is still rejected and
    // next still runs.
    hops.to_worker(std::move(work));
  } catch (...) {
    finish(nullptr);  // no worker took it: answered here, on the main thread
  }
}

void IpcRouter::route_plugin(PreparedCall& prepared, std::shared_ptr<Reply> reply) {
  const Envelope& env = prepared.env;
  const std::string& name = env.cmd;
  // Permission is checked before plugin lookup, so a refused name gets the refusal text even when
  // no such plugin exists.
  if (auto refusal = deps_.check_plugin_command(name, CallOrigin{std::string(kMainLabel), true})) {
    reply->reject(*refusal);
    return;
  }
  // "plugin:<plugin>|<command>"
  auto body = std::string_view(name).substr(7);
  auto bar = body.find('|');
  Plugin* plugin = nullptr;
  if (bar != std::string_view::npos && deps_.plugin_by_name) plugin = deps_.plugin_by_name(body.substr(0, bar));
  if (!plugin) {
    reply->reject(command_not_found(name));
    return;
  }
  if (env.bytes) {
    reply->reject(plugin_arg_error("args", name, "expected an argument object, found a bytes payload"));
    return;
  }
  if (prepared.plugin_args.is_discarded()) {
    reply->reject(plugin_arg_error("args", name, "expected an argument object"));
    return;
  }
  // A null argument value becomes an empty object.
  nlohmann::json args =
      prepared.plugin_args.is_object() ? std::move(prepared.plugin_args) : nlohmann::json::object();
  PluginCall call{std::string(body.substr(bar + 1)), std::move(args), reply, std::string(kMainLabel)};
  // The not-found rejection is sent only when handle returns false and the plugin has not answered
  // already.
  if (!plugin->handle(*deps_.app, std::move(call)) && !reply->answered()) reply->reject(command_not_found(name));
}

}  // namespace corvane::shell
