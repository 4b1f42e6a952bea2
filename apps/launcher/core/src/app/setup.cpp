#include "src/app/setup.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "src/app/commands.h"
#include "lib/runtime.h"
#include "lib/startup_trace.h"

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

void clear_inspector_variables(bool automation, bool debugging) {
  if (debugging) return;
  ::unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  if (!automation) ::unsetenv("WEBKIT_INSPECTOR_SERVER");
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
  shell::App* handle = &app;
  runtime::spawn([handle] {
    restore_session_at_startup(*handle);
    startup_trace::mark("session restored");
  });
  runtime::spawn([handle] { token_refresh_loop(*handle); });
}

void hide_on_close(shell::Window& window, shell::WindowEvent& event) {
  if (event.kind() != shell::WindowEventKind::CloseRequested) return;
  event.prevent_close();
  window.hide();
}

void on_second_instance(shell::App& app, const std::vector<std::string>&, const std::string&) {
  auto window = app.window("main");
  if (!window) return;
  window->show();
  window->set_focus();
}

}  // namespace corvane
