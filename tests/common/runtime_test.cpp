/*
 * Exercises the process-wide task runtime through its free functions: post_async and post_blocking
 * for work without a result, run_blocking for work that returns a future. Tasks report back
 * through promises, latches and futures. The shutdown test has to stay last, because once
 * shutdown_runtime has run, newly posted work is dropped.
 */
#include "common/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <thread>

namespace tarnwick {
namespace {

TEST(Runtime, ThrowingTasksDoNotEndTheProcess) {
  std::promise<void> after;
  post_async([] { throw std::runtime_error("async task failed"); });
  // An int is not a std::exception, so a worker that caught only that type would let this one
  // escape and end the process.
  post_blocking([] { throw 7; });
  post_async([&] { after.set_value(); });
  // The time limit turns a lost task into a failed expectation instead of a hung test run.
  EXPECT_EQ(after.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(Runtime, RunBlockingCarriesValueAndException) {
  EXPECT_EQ(run_blocking([] { return 41 + 1; }).get(), 42);
  std::future<std::string> failed =
      run_blocking([]() -> std::string { throw std::runtime_error("curl failed"); });
  EXPECT_THROW(failed.get(), std::runtime_error);
}

TEST(Runtime, BlockingPoolGrowsWhileEveryThreadIsBusy) {
  // Sixteen tasks that each wait for all the others can only finish if they
  // run at the same time; a fixed-size pool would deadlock here.
  constexpr int kTasks = 16;
  // arrive_and_wait blocks each task until the count of 16 reaches zero, so a pool with 15 threads
  // would never release any of them.
  std::latch all_started(kTasks);
  std::vector<std::future<void>> done;
  for (int i = 0; i < kTasks; ++i)
    done.push_back(run_blocking([&] { all_started.arrive_and_wait(); }));
  for (auto& f : done) EXPECT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

TEST(Runtime, AsyncTasksRunOffTheCallersThread) {
  std::promise<std::thread::id> where;
  post_async([&] { where.set_value(std::this_thread::get_id()); });
  EXPECT_NE(where.get_future().get(), std::this_thread::get_id());
}

TEST(Runtime, ShutdownIsBoundedAndDropsLaterWork) {
  // A task that never ends must not hold the exit path.
  std::atomic<bool> release{false};
  std::promise<void> started;
  post_blocking([&] {
    started.set_value();
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  // Waiting for the start makes sure shutdown meets a task that is already running, not one still
  // queued.
  started.get_future().wait();
  post_async([&] {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });

  // release is still false here, so this call can return only by giving up on the running loop
  // after its 200 ms.
  shutdown_runtime(std::chrono::milliseconds(200));

  std::future<int> after = run_blocking([] { return 1; });
  // A dropped task destroys its promise unfulfilled, so get() throws a broken promise error rather
  // than waiting forever.
  EXPECT_THROW(after.get(), std::future_error);
  bool ran = false;
  post_async([&] { ran = true; });
  release = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace tarnwick
