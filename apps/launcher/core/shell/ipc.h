// The page-to-core route of one call: the envelope the page API sends, the
// origin and key checks, the permission check of plug-in commands, and the
// hand-over to a plug-in or to the program's command dispatcher. No GTK here.
#pragma once
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "shell/command_call.h"
#include "shell/context.h"
#include "shell/plugin.h"
#include "shell/reply.h"

namespace corvane::shell {

// Our own scheme and origin. Never a "corvane…" scheme: those are deep links.
inline constexpr std::string_view kScheme = "app";
inline constexpr std::string_view kOwnOrigin = "app://localhost";

// True when `uri` is a URL of our own origin (app://localhost followed by
// nothing, "/", "?" or "#").
bool is_own_origin(std::string_view uri);

// {"cmd": text, "args": value, "key": text} or {"cmd", "key", "bytes": true}.
struct Envelope {
  std::string cmd;
  std::string key;
  std::string args_json;  // the raw text of `args` ("{}" when absent); empty for bytes
  bool bytes = false;
};
// The envelope, or a description of what is wrong with the message.
std::expected<Envelope, std::string> parse_envelope(std::string_view text);

// Texts of the calls the shell refuses before anything runs.
inline constexpr std::string_view kRefusedOrigin = "call refused: not from the launcher's own page";
inline constexpr std::string_view kRefusedKey = "call refused: invalid invoke key";
inline constexpr std::string_view kRefusedMessage = "call refused: malformed call message";
inline constexpr std::string_view kRefusedTooLarge = "call refused: call message too large";
inline constexpr std::string_view kRefusedUnread = "call refused: the call message could not be read";

// The longest call message the page channel reads, in UTF-16 code units (the
// length the page sees). Every call the pages make is a few kilobytes (the
// diagnostics export is the largest); a longer one is refused before it is
// decoded, since decoding and reading it would hold the main loop.
inline constexpr std::size_t kMaxMessageUnits = 1024 * 1024;

// A longer call message than this is read apart from the main loop's other
// work: one such message per main-loop turn is turned into UTF-8, and its
// envelope is read on a worker, so that a burst of messages at the bound
// holds the main loop no longer than one. Far above any call the pages make.
inline constexpr std::size_t kInlineMessageUnits = 64 * 1024;

// "Command {} not found"
std::string command_not_found(std::string_view name);

// The program's command handler: true when it took the call.
using InvokeHandler = std::function<bool(CommandCall)>;

// One call message read and checked, ready to be handed over: the refusal to
// answer, or the envelope (a plug-in call's arguments parsed).
struct PreparedCall {
  std::optional<std::string> refusal;
  Envelope env;
  nlohmann::json plugin_args;  // null for none; discarded when they are not an object
};

class IpcRouter;

// How a long call message travels: to a worker to be read, and back to the
// main thread to be handed over. `read` is the router's prepare() unless a
// test puts another in its place.
struct LongMessageHops {
  std::function<void(std::function<void()>)> to_worker;
  std::function<void(std::function<void()>)> to_main;
  std::function<PreparedCall(const IpcRouter&, std::string_view uri, std::string_view message)> read;
};

// Reads `message` on a worker and hands the call over on the main thread.
// However the reading or the hand-over ends (a read that throws, say), the
// call is answered (kRefusedUnread when nothing else answered it) and `next`
// runs on the main thread, so that the messages waiting behind this one are
// read.
void read_long_message(std::shared_ptr<IpcRouter> router, std::string uri, std::shared_ptr<const char> message,
                       std::shared_ptr<Reply> reply, LongMessageHops hops, std::function<void()> next);

class IpcRouter {
 public:
  struct Deps {
    App* app = nullptr;
    std::string key;
    PluginCommandCheck check_plugin_command;
    std::function<Plugin*(std::string_view name)> plugin_by_name;
    InvokeHandler invoke;
  };
  explicit IpcRouter(Deps deps) : deps_(std::move(deps)) {}

  // One message from the page currently at `page_uri` in the window main.
  // Every path answers `reply` exactly once (now or, for task commands, later).
  void route(std::string_view page_uri, std::string_view message, std::shared_ptr<Reply> reply) {
    hand_over(prepare(page_uri, message), std::move(reply));
  }
  // The two halves of route(): reading and checking the message, on any thread
  // (it touches nothing but the message and the key), and the hand-over to a
  // plug-in or the dispatcher, on the main thread.
  PreparedCall prepare(std::string_view page_uri, std::string_view message) const;
  void hand_over(PreparedCall call, std::shared_ptr<Reply> reply);

 private:
  void route_plugin(PreparedCall& call, std::shared_ptr<Reply> reply);
  Deps deps_;
};

}  // namespace corvane::shell
