#include "src/runtime.h"

#include <algorithm>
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

}  // namespace

void spawn(std::function<void()> task) {
  asio::post(pool(), [task = std::move(task)] {
    try {
      task();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "task failed: %s\n", e.what());
      std::abort();
    } catch (...) {
      std::abort();
    }
  });
}

asio::any_io_executor executor() { return pool().get_executor(); }

}  // namespace corvane::runtime
