#include "src/runtime.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <exception>
#include <thread>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace corvane::runtime {
namespace {

asio::thread_pool& pool() {
  // Bodies block on HTTP, the opener and child processes, so the pool is wider
  // than the core count. Never destroyed: detached tasks may outlive main().
  static auto* p = new asio::thread_pool(std::max(8u, 2 * std::thread::hardware_concurrency()));
  return *p;
}

std::mutex running_mu;
std::condition_variable running_cv;
long running = 0;

}  // namespace

void spawn(std::function<void()> task) {
  {
    std::lock_guard lock(running_mu);
    ++running;
  }
  asio::post(pool(), [task = std::move(task)] {
    try {
      task();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "task failed: %s\n", e.what());
      std::abort();
    } catch (...) {
      std::abort();
    }
    std::lock_guard lock(running_mu);
    if (--running == 0) running_cv.notify_all();
  });
}

bool wait_idle(std::chrono::milliseconds limit) {
  std::unique_lock lock(running_mu);
  return running_cv.wait_for(lock, limit, [] { return running == 0; });
}

asio::any_io_executor executor() { return pool().get_executor(); }

}  // namespace corvane::runtime
