// The shared asynchronous runtime: a thread pool created on first use. Tasks
// are detached; an exception escaping a task ends the process.
#pragma once
#include <functional>

#include <asio/any_io_executor.hpp>

namespace corvane::runtime {

// Starts `task` on a runtime worker; nothing waits for it.
void spawn(std::function<void()> task);

// Executor of the pool, for timers and non-blocking sockets.
asio::any_io_executor executor();

}  // namespace corvane::runtime
