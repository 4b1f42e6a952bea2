// Start-up pieces of the program: the process preparation that runs before
// anything else, the configuration thread, the setup step, the window-event
// handler and the single-instance activation callback.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "shell/builder.h"

namespace corvane {

// Standard input, output and error reopened on /dev/null when closed; SIGPIPE ignored.
void prepare_process();

// WebKit opens its remote inspector on the address that WEBKIT_INSPECTOR_SERVER
// or WEBKIT_INSPECTOR_HTTP_SERVER names, to every local process and whatever
// the web view's settings say. Both are cleared before the web context exists,
// except WEBKIT_INSPECTOR_SERVER under automation (WebKitWebDriver's own
// channel to the program) when it names a loopback address, and both when
// `debugging`: a development build started with --inspector on purpose. Under
// automation any other value is cleared with a line on standard error.
// Children never inherit them (platform/spawn.h).
void clear_inspector_variables(bool automation, bool debugging);

// "host:port" with a port from 1 to 65535 and a numeric host in 127.0.0.0/8
// or "[::1]", split as WebKit splits it: at the last ':'.
bool is_loopback_inspector_address(std::string_view value);

inline constexpr std::size_t kConfigThreadStack = 8 * 1024 * 1024;

// Runs `fn` on a new thread with a stack of `stack_bytes` and waits for it.
// False when the thread cannot be created.
bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn);

// The setup step: tray item, deep-link subscription, then the two session
// tasks. `subscribed` runs right after the subscription (the deep-link
// plug-in then hands over URLs that arrived earlier). Main thread, once.
void setup_app(shell::App& app, const std::function<void()>& subscribed = {});

// A close request hides the window while the tray shows the item that brings
// it back; while none does, it quits as the tray's Quit does. Every other
// event is ignored.
void hide_on_close(shell::App& app, shell::Window& window, shell::WindowEvent& event);

// A second launch: show and focus the window main. Its arguments and working
// folder are not used here.
void on_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace corvane
