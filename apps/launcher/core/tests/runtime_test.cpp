// The task runtime's own rule for a task that throws: it ends alone, the
// program and the pool go on, and the runtime counts it as finished.
#include "lib/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>

namespace corvane {
namespace {

TEST(Runtime, ATaskThatThrowsEndsAloneAndTheOthersRun) {
  std::atomic<int> ran{0};
  runtime::spawn([] { throw std::runtime_error("a fault"); });
  runtime::spawn([] { throw 42; });
  for (int i = 0; i < 8; ++i) runtime::spawn([&] { ran.fetch_add(1); });
  ASSERT_TRUE(runtime::wait_idle(std::chrono::seconds(30)));
  EXPECT_EQ(ran.load(), 8);
  // The workers that met the exceptions take new work.
  runtime::spawn([&] { ran.fetch_add(1); });
  ASSERT_TRUE(runtime::wait_idle(std::chrono::seconds(30)));
  EXPECT_EQ(ran.load(), 9);
}

}  // namespace
}  // namespace corvane
