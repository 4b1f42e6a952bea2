#include "src/app/setup.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "src/account/auth.h"
#include "src/app/commands.h"
#include "src/app/tray.h"
#include "lib/runtime.h"
#include "lib/startup_trace.h"
#include "platform/keychain.h"

namespace corvane {

void prepare_process() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is `fd` itself, as the lower ones are open.
    int opened = open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
}

bool is_loopback_inspector_address(std::string_view value) {
  // WebKit splits the value at its last ':' and reads the host as a numeric address.
  const auto colon = value.rfind(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view port = value.substr(colon + 1);
  if (port.empty() || port.size() > 5) return false;
  unsigned number = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<unsigned>(c - '0');
  }
  if (number == 0 || number > 65535) return false;
  const std::string_view host = value.substr(0, colon);
  // An IPv6 host in brackets, as WebKit's own client needs it to connect.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    const std::string inner(host.substr(1, host.size() - 2));
    in6_addr v6{};
    return ::inet_pton(AF_INET6, inner.c_str(), &v6) == 1 && std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
  }
  const std::string dotted(host);
  in_addr v4{};
  return ::inet_pton(AF_INET, dotted.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

void clear_inspector_variables(bool automation, bool debugging) {
  if (debugging) return;
  ::unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  const char* server = std::getenv("WEBKIT_INSPECTOR_SERVER");
  if (!server) return;
  if (automation && is_loopback_inspector_address(server)) return;
  // Anywhere else the inspector would be open to other machines, or to whoever answers a name.
  if (automation) std::fputs("WEBKIT_INSPECTOR_SERVER cleared: not an address on the loopback host\n", stderr);
  ::unsetenv("WEBKIT_INSPECTOR_SERVER");
}

bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  if (pthread_attr_setstacksize(&attr, stack_bytes) != 0) {
    pthread_attr_destroy(&attr);
    return false;
  }
  pthread_t thread;
  auto* task = new std::function<void()>(fn);
  int rc = pthread_create(
      &thread, &attr,
      +[](void* p) -> void* {
        auto* f = static_cast<std::function<void()>*>(p);
        (*f)();
        delete f;
        return nullptr;
      },
      task);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete task;
    return false;
  }
  pthread_join(thread, nullptr);
  return true;
}

void setup_app(shell::App& app, const std::function<void()>& subscribed) {
  create_startup_tray(app);
  startup_trace::mark("tray");
  app.listen("deep-link://new-url", [&app](const std::string& payload) { on_deep_link_urls(app, payload); });
  if (subscribed) subscribed();
  // Known before anything reads the keychain: a sign-out of an earlier run
  // whose record was not yet deleted still stands.
  set_sign_out_marker(default_sign_out_marker());
  shell::App* handle = &app;
  // The keyring unlocked by other means while the program runs (its own
  // manager, another program's prompt): a restore that met it locked, or a
  // sign-out's deletion, need not wait for the next start.
  static std::shared_ptr<void> lock_watch = platform::token_keychain()->watch_locks([handle] {
    runtime::spawn([handle] { resume_after_unlock(*handle); });
  });
  runtime::spawn([handle] {
    restore_session_at_startup(*handle);
    startup_trace::mark("session restored");
  });
  runtime::spawn([handle] { token_refresh_loop(*handle); });
}

void hide_on_close(shell::App& app, shell::Window& window, shell::WindowEvent& event) {
  if (event.kind() != shell::WindowEventKind::CloseRequested) return;
  event.prevent_close();
  // With no tray to show the item (none on the desktop, or none made), a
  // hidden window could not be brought back and the program would run on
  // unseen.
  if (tray_item_shown(app)) {
    window.hide();
  } else {
    quit_in_order(app);
  }
}

void on_second_instance(shell::App& app, const std::vector<std::string>&, const std::string&) {
  auto window = app.window("main");
  if (!window) return;
  window->show();
  window->set_focus();
}

}  // namespace corvane
