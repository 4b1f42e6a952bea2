#include "src/app/dispatch.h"

#include <array>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "src/app/args.h"
#include "src/account/auth_state.h"
#include "src/bridges/bridge_ops.h"
#include "src/app/commands.h"
#include "src/app/rate_limit.h"
#include "src/installs/download_cancel.h"
#include "lib/runtime.h"

namespace corvane {
namespace {

using shell::CommandCall;
using nlohmann::json;

// One boundary that turns a body's result into the call's answer. Error texts
// pass through unchanged.
void answer(shell::Reply& reply, const VoidResult& r) {
  if (r) {
    reply.resolve(nullptr);
  } else {
    reply.reject(r.error());
  }
}
template <class T>
void answer(shell::Reply& reply, const Result<T>& r) {
  if (r) {
    reply.resolve(nlohmann::ordered_json(*r));
  } else {
    reply.reject(r.error());
  }
}

// Decodes one argument; on failure answers the call and returns false, so
// decoding stops at the first bad argument and nothing else runs.
template <class T>
bool take(shell::Reply& reply, args::Decoded<T> decoded, T& out) {
  if (!decoded) {
    reply.reject(decoded.error());
    return false;
  }
  out = std::move(*decoded);
  return true;
}

RateLimitState& rate(CommandCall& c) { return c.app->state<RateLimitState>(); }

// Each runner decodes the page arguments in table order, runs the body and answers.
void run_is_installed(CommandCall& c) {
  args::Args a(c);
  std::string bundle_id;
  if (!take(*c.reply, a.text("bundleId"), bundle_id)) return;
  answer(*c.reply, is_installed(*c.app, rate(c), bundle_id));
}

void spawn_guarded(CommandCall call, std::function<void(CommandCall&)> run);

// Decoded where the call arrives, and listed for cancel_download there too, so
// that a cancel the page sends after it always finds it; the transfer runs in a task.
void run_download_artifact(CommandCall& c) {
  args::Args a(c);
  std::string url, filename;
  std::uint64_t expected_size = 0;
  std::optional<ProxyConfig> proxy;
  if (!take(*c.reply, a.text("url"), url) || !take(*c.reply, a.u64("expectedSize"), expected_size) ||
      !take(*c.reply, a.text("filename"), filename) || !take(*c.reply, a.proxy("proxy"), proxy)) {
    return;
  }
  auto cancel = std::make_shared<install::DownloadCancel>(url);
  spawn_guarded(std::move(c), [=, cancel = std::move(cancel)](CommandCall& call) mutable {
    auto downloaded = download_artifact(*call.app, rate(call), url, expected_size, filename, proxy, cancel.get());
    cancel.reset();  // no longer running: a later cancel of this URL is not this call's
    answer(*call.reply, downloaded);
  });
}

void run_cancel_download(CommandCall& c) {
  args::Args a(c);
  std::string url;
  if (!take(*c.reply, a.text("url"), url)) return;
  answer(*c.reply, cancel_download(url));
}

// verify_checksum and run_installer take the same two arguments.
template <VoidResult (*Body)(RateLimitState&, const std::string&, const std::string&)>
void run_path_and_sha(CommandCall& c) {
  args::Args a(c);
  std::string path, sha;
  if (!take(*c.reply, a.text("path"), path) || !take(*c.reply, a.text("expectedSha256"), sha)) return;
  answer(*c.reply, Body(rate(c), path, sha));
}

void run_run_uninstaller(CommandCall& c) {
  args::Args a(c);
  std::string bundle_id;
  if (!take(*c.reply, a.text("bundleId"), bundle_id)) return;
  answer(*c.reply, run_uninstaller(rate(c), bundle_id));
}

void run_sideload_import(CommandCall& c) {
  args::Args a(c);
  std::string bundle_path, sha;
  if (!take(*c.reply, a.text("bundlePath"), bundle_path) || !take(*c.reply, a.text("expectedSha256"), sha)) return;
  answer(*c.reply, sideload_import(rate(c), bundle_path, sha));
}

void run_fetch_text(CommandCall& c) {
  args::Args a(c);
  std::string url;
  std::optional<ProxyConfig> proxy;
  if (!take(*c.reply, a.text("url"), url) || !take(*c.reply, a.proxy("proxy"), proxy)) return;
  answer(*c.reply, fetch_text(rate(c), url, proxy));
}

void run_open_external_url(CommandCall& c) {
  args::Args a(c);
  std::string url;
  if (!take(*c.reply, a.text("url"), url)) return;
  answer(*c.reply, open_external_url(url));
}

void run_open_product_url(CommandCall& c) {
  args::Args a(c);
  std::string url;
  if (!take(*c.reply, a.text("url"), url)) return;
  answer(*c.reply, open_product_url(rate(c), url));
}

void run_restart_bridge(CommandCall& c) {
  args::Args a(c);
  std::uint16_t port = 0;
  if (!take(*c.reply, a.u16("port"), port)) return;
  answer(*c.reply, restart_bridge(*c.app, rate(c), c.app->state<BridgeOpsState>(), port));
}

void run_tail_bridge_log(CommandCall& c) {
  args::Args a(c);
  std::uint16_t port = 0;
  std::optional<std::uint64_t> lines;
  if (!take(*c.reply, a.u16("port"), port) || !take(*c.reply, a.optional_usize("lines"), lines)) return;
  answer(*c.reply, tail_bridge_log(rate(c), port, lines));
}

void run_corvane_health_probe(CommandCall& c) {
  args::Args a(c);
  std::uint16_t port = 0;
  if (!take(*c.reply, a.u16("port"), port)) return;
  answer(*c.reply, corvane_health_probe(rate(c), port));
}

void run_notify_update_available(CommandCall& c) {
  args::Args a(c);
  std::string product, version;
  if (!take(*c.reply, a.text("product"), product) || !take(*c.reply, a.text("version"), version)) return;
  answer(*c.reply, notify_update_available(*c.app, product, version));
}

void run_export_diagnostics(CommandCall& c) {
  args::Args a(c);
  std::string payload, path;
  if (!take(*c.reply, a.text("payloadJson"), payload) || !take(*c.reply, a.text("path"), path)) return;
  answer(*c.reply, export_diagnostics(rate(c), payload, path));
}

void spawn_call(CommandCall call, void (*run)(CommandCall&));

SessionDone session_answer(std::shared_ptr<shell::Reply> reply) {
  return [reply](const Result<nlohmann::ordered_json>& r) { answer(*reply, r); };
}

// The cached session is answered where the call arrives. Otherwise the call
// joins the keychain read under way, holding no thread, or reads in a task of
// its own that later calls join.
void run_get_session(CommandCall& c) {
  if (auto answered = get_session_from_cache(rate(c), c.app->state<SessionState>())) {
    answer(*c.reply, *answered);
    return;
  }
  if (join_session_read(c.app->state<SessionState>(), session_answer(c.reply))) return;
  spawn_call(std::move(c), [](CommandCall& call) {
    get_session_from_store(call.app->state<SessionState>(), session_answer(call.reply));
  });
}

void run_sign_out(CommandCall& c) { answer(*c.reply, sign_out(*c.app, rate(c), c.app->state<SessionState>())); }

void run_get_sign_out_status(CommandCall& c) { answer(*c.reply, get_sign_out_status(rate(c))); }

void run_start_relay(CommandCall& c) {
  args::Args a(c);
  std::optional<std::string> redirect_after;
  if (!take(*c.reply, a.optional_text("redirectAfter"), redirect_after)) return;
  // A press is the next attempt: the last failure is no longer what the screen says.
  forget_auth_failure(*c.app);
  answer(*c.reply, start_relay(rate(c), redirect_after));
}

void run_get_sign_in_status(CommandCall& c) { answer(*c.reply, get_sign_in_status(*c.app, rate(c))); }

void run_complete_relay(CommandCall& c) {
  args::Args a(c);
  std::string token;
  if (!take(*c.reply, a.text("token"), token)) return;
  answer(*c.reply, complete_relay(*c.app, rate(c), c.app->state<SessionState>(), token));
}

// MainThread: short bodies, run to completion where the call arrives; none waits on the keychain.
// Task: a detached task of its own.
// Lane: off the main thread (they read whole files or wait for a child), one call of a command at a time in
// the order the page made them, as when they ran on the main thread.
enum class Mode { MainThread, Task, Lane };

struct Command {
  std::string_view name;
  Mode mode;
  void (*run)(CommandCall&);
};

constexpr std::array<Command, 21> kCommands{{
    {"is_installed", Mode::MainThread, run_is_installed},
    {"download_artifact", Mode::MainThread, run_download_artifact},  // decodes here, downloads in a task
    {"cancel_download", Mode::MainThread, run_cancel_download},
    {"verify_checksum", Mode::Lane, run_path_and_sha<verify_checksum>},
    {"run_installer", Mode::Lane, run_path_and_sha<run_installer>},
    {"run_uninstaller", Mode::MainThread, run_run_uninstaller},
    {"sideload_import", Mode::Task, run_sideload_import},
    {"fetch_text", Mode::Task, run_fetch_text},
    {"open_external_url", Mode::Lane, run_open_external_url},
    {"open_product_url", Mode::Lane, run_open_product_url},
    {"restart_bridge", Mode::Task, run_restart_bridge},
    {"tail_bridge_log", Mode::Lane, run_tail_bridge_log},
    {"corvane_health_probe", Mode::Task, run_corvane_health_probe},
    {"notify_update_available", Mode::MainThread, run_notify_update_available},
    {"export_diagnostics", Mode::Task, run_export_diagnostics},
    {"get_session", Mode::MainThread, run_get_session},
    {"sign_out", Mode::Task, run_sign_out},  // deletes the keychain item
    {"get_sign_out_status", Mode::MainThread, run_get_sign_out_status},
    {"start_relay", Mode::Task, run_start_relay},
    {"get_sign_in_status", Mode::MainThread, run_get_sign_in_status},
    {"complete_relay", Mode::Task, run_complete_relay},
}};

// Runs one call's body. A body that throws (a fault, never an answer of its
// own) rejects its call with the reason rather than ending the program.
template <class Run>
void run_guarded(CommandCall& call, Run&& run) {
  const std::string name = call.name;
  const auto reply = call.reply;  // the body may move the call on
  try {
    run(call);
  } catch (const std::exception& e) {
    if (reply) reply->reject("command `" + name + "` failed: " + e.what());
  } catch (...) {
    if (reply) reply->reject("command `" + name + "` failed");
  }
}

void spawn_call(CommandCall call, void (*run)(CommandCall&)) {
  // The task owns the whole call; nothing waits for it or cancels it.
  runtime::spawn([call = std::move(call), run]() mutable { run_guarded(call, run); });
}

void spawn_guarded(CommandCall call, std::function<void(CommandCall&)> run) {
  runtime::spawn([call = std::move(call), run = std::move(run)]() mutable { run_guarded(call, run); });
}

// The waiting calls of one Lane command; one task at a time drains them.
struct Lane {
  std::mutex mu;
  std::deque<CommandCall> waiting;
  bool draining = false;
};

void queue_call(Lane& lane, CommandCall call, void (*run)(CommandCall&)) {
  {
    std::lock_guard lock(lane.mu);
    lane.waiting.push_back(std::move(call));
    if (lane.draining) return;
    lane.draining = true;
  }
  runtime::spawn([&lane, run] {
    for (;;) {
      CommandCall next;
      {
        std::lock_guard lock(lane.mu);
        if (lane.waiting.empty()) {
          lane.draining = false;
          return;
        }
        next = std::move(lane.waiting.front());
        lane.waiting.pop_front();
      }
      run_guarded(next, run);
    }
  });
}

}  // namespace

bool handle_invoke(shell::CommandCall call) {
  // Never destroyed: a draining task may outlive main().
  static auto* lanes = new std::array<Lane, kCommands.size()>();
  for (std::size_t i = 0; i < kCommands.size(); ++i) {
    const Command& cmd = kCommands[i];
    if (cmd.name != call.name) continue;
    switch (cmd.mode) {
      case Mode::Task:
        spawn_call(std::move(call), cmd.run);
        break;
      case Mode::Lane:
        queue_call((*lanes)[i], std::move(call), cmd.run);
        break;
      case Mode::MainThread:
        run_guarded(call, cmd.run);
        break;
    }
    return true;
  }
  return false;
}

void spawn_restart_bridge_task(shell::CommandCall call) { spawn_call(std::move(call), run_restart_bridge); }

void spawn_sideload_import_task(shell::CommandCall call) { spawn_call(std::move(call), run_sideload_import); }

}  // namespace corvane
