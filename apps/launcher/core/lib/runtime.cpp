#include "lib/runtime.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include <asio/thread_pool.hpp>

namespace corvane::runtime {
namespace {

asio::thread_pool& io_pool() {
  // Timers and non-blocking sockets only; their handlers return quickly.
  // Never destroyed: detached work may outlive main().
  static auto* p = new asio::thread_pool(std::max(4u, std::thread::hardware_concurrency()));
  return *p;
}

// The pool of the tasks. Bodies block (HTTP, the opener, child processes,
// files), so a fixed pool could be filled by stalled commands and leave a
// sign-in callback, a fetch or a health probe waiting behind them. Instead a
// task that finds no idle worker gets a new one; workers above the few kept
// warm leave after a while without work.
class TaskPool {
 public:
  void post(std::function<void()> task) {
    std::unique_lock lock(mu_);
    queue_.push_back(std::move(task));
    if (idle_ > queue_.size() - 1) {
      cv_.notify_one();
      return;
    }
    if (workers_ < kMaxWorkers) {
      ++workers_;
      try {
        std::thread([this] { work(); }).detach();
        return;
      } catch (const std::system_error&) {
        --workers_;  // no thread to be had now: the task waits for a worker
      }
    }
    cv_.notify_one();
  }

 private:
  // Far above any number of commands the rate check lets a page keep waiting
  // at once, with every network wait bounded; only a guard against runaway.
  static constexpr std::size_t kMaxWorkers = 1024;
  static constexpr std::size_t kWarmWorkers = 4;
  static constexpr std::chrono::seconds kIdleExit{30};

  void work() {
    std::unique_lock lock(mu_);
    for (;;) {
      while (queue_.empty()) {
        ++idle_;
        const auto has_work = [&] { return !queue_.empty(); };
        // Only workers above the warm ones have a reason to time out: the warm
        // ones sleep until there is work, so an idle program is not woken
        // every few seconds for nothing.
        bool woke = true;
        if (workers_ > kWarmWorkers)
          woke = cv_.wait_for(lock, kIdleExit, has_work);
        else
          cv_.wait(lock, has_work);
        --idle_;
        if (!woke && workers_ > kWarmWorkers) {
          --workers_;
          return;
        }
      }
      auto task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      task();
      task = nullptr;
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::size_t workers_ = 0;
  std::size_t idle_ = 0;
};

TaskPool& tasks() {
  static auto* p = new TaskPool;  // never destroyed, as above
  return *p;
}

// The count of tasks that wait_idle waits on. Never destroyed, as above: a
// detached task still ending after main() signals it.
struct Running {
  std::mutex mu;
  std::condition_variable cv;
  long count = 0;
};

Running& running() {
  static auto* r = new Running;
  return *r;
}

}  // namespace

void spawn(std::function<void()> task) {
  Running& r = running();
  {
    std::lock_guard lock(r.mu);
    ++r.count;
  }
  tasks().post([task = std::move(task)] {
    // A task that throws ends alone: the program and the worker go on. (The
    // command dispatcher answers its own calls' failures before this.)
    try {
      task();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "task failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "task failed\n");
    }
    Running& r = running();
    std::lock_guard lock(r.mu);
    if (--r.count == 0) r.cv.notify_all();
  });
}

bool wait_idle(std::chrono::milliseconds limit) {
  Running& r = running();
  std::unique_lock lock(r.mu);
  return r.cv.wait_for(lock, limit, [&] { return r.count == 0; });
}

asio::any_io_executor executor() { return io_pool().get_executor(); }

}  // namespace corvane::runtime
