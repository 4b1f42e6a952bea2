// The program's entry: registrations in their fixed order, the configuration
// built on its own thread, then the shell built and run.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "build_config.h"
#include "lib/startup_trace.h"
#include "shell/builder.h"
#include "shell/plugins/plugins.h"
#include "shell/plugins/single_instance.h"
#include "shell/plugins/window_state.h"
#include "src/config/assets.h"
#include "src/account/auth_state.h"
#include "src/bridges/bridge_ops.h"
#include "src/config/config.h"
#include "src/config/shell_context.h"
#include "src/app/dispatch.h"
#include "src/app/rate_limit.h"
#include "src/app/setup.h"
#include "src/installs/checked_copy.h"
#include "src/installs/install.h"
#include "src/installs/products.h"

using namespace corvane;
namespace plugins = corvane::shell::plugins;

// Before any of the program's own code: closed standard streams and SIGPIPE.
[[gnu::constructor(101)]] static void early_process_setup() { prepare_process(); }

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  const bool automation = std::find(args.begin(), args.end(), "--automation") != args.end();
  // `make run` against the local stand-ins (scripts/run-local.sh); never set by the desktop entry.
  const bool local_standins = std::find(args.begin(), args.end(), "--local-standins") != args.end();
  // Before any thread or the web context: nothing may open a remote inspector.
  const bool inspector = build::kDevBuild && std::find(args.begin(), args.end(), "--inspector") != args.end();
  clear_inspector_variables(automation, inspector);

  shell::ShellBuilder builder;
  auto deep_link = plugins::make_deep_link_plugin(config::deep_link_schemes());
  plugins::DeepLinkPlugin* links = deep_link.get();
  builder
      .plugin(plugins::make_single_instance_plugin(
          [links](shell::App& app, const std::vector<std::string>& a, const std::string& cwd) {
            on_second_instance(app, a, cwd);
            links->handle_launch_args(app, a);
          },
          args))
      .plugin(plugins::make_autostart_plugin())
      .plugin(plugins::make_notification_plugin())
      .plugin(plugins::make_dialog_plugin())
      .plugin(std::move(deep_link))
      .plugin(plugins::make_window_state_plugin())
      .plugin(plugins::make_store_plugin())
      .plugin(plugins::make_os_plugin());
  builder.manage(std::make_shared<AuthState>())
      .manage(std::make_shared<SessionState>())
      .manage(std::make_shared<RateLimitState>())
      .manage(std::make_shared<BridgeOpsState>())
      .manage(std::make_shared<InstallWatch>());
  builder.on_window_event(hide_on_close)
      .invoke_handler(handle_invoke)
      .setup([links](shell::App& app) { setup_app(app, [&] { links->deliver_pending(app); }); })
      // However the program ends (the tray's Quit, a signal, the window gone,
      // the display lost), no half-written download or installer copy stays.
      .on_end([] {
        install::discard_partial_downloads();
        install::discard_partial_copies();
      })
      .automation(automation)
      .local_standins(automation || local_standins);

  auto store = std::make_shared<assets::EmbeddedAssetStore>(assets::embedded_asset_table());
  store->setup();
  startup_trace::mark("asset store");
  std::optional<std::expected<config::AppContext, std::string>> context;
  if (!run_on_thread_with_stack(kConfigThreadStack, [&] { context = config::build_app_context(store); })) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::abort();
  }
  if (!*context) {
    std::fprintf(stderr, "the generated configuration failed during creation: %s\n", context->error().c_str());
    return 101;
  }
  startup_trace::mark("configuration");

  auto built = std::move(builder).build(config::shell_context(std::move(**context)));
  if (!built) {
    std::fprintf(stderr, "error while running Corvane launcher: %s\n", built.error().c_str());
    std::abort();
  }
  // A URL that started the program is held until the setup step has subscribed.
  links->handle_launch_args((*built)->app(), args);
  const int code = (*built)->run();
  // Detached tasks may still run: end here without destructors racing them.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}
