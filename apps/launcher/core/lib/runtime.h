// The shared asynchronous runtime, created on first use: a pool for the
// tasks that grows whenever every worker is busy (a stalled command never
// holds the last one), and a small pool for timers and non-blocking sockets.
// Tasks are detached; an exception escaping a task ends that task only (a
// line on standard error says so).
#pragma once
#include <chrono>
#include <functional>

#include <asio/any_io_executor.hpp>

namespace corvane::runtime {

// Starts `task` on a runtime worker at once (a new one when none is idle);
// nothing waits for it.
void spawn(std::function<void()> task);

// Tests only: waits until no task started by spawn() is running, so a test's
// fixtures outlive the tasks it started. False when `limit` passed first.
bool wait_idle(std::chrono::milliseconds limit);

// Executor of the pool, for timers and non-blocking sockets.
asio::any_io_executor executor();

}  // namespace corvane::runtime
