#include "common/fifo_mutex.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>

namespace tarnwick {
namespace {

// A holder that lets go and asks again at once must queue behind the thread
// already waiting: with a plain mutex it usually takes the lock straight back,
// and a reader working in short holds kept the UI thread out all the same.
TEST(FifoMutex, HandsTheLockToTheWaiterBeforeTheHolderTakesItAgain) {
  FifoMutex mu;
  std::string order;
  mu.lock();
  EXPECT_EQ(mu.waiting(), 0u);
  std::thread waiter([&] {
    std::lock_guard<FifoMutex> guard(mu);
    order += "waiter ";
  });
  while (mu.waiting() == 0) std::this_thread::yield();
  mu.unlock();
  mu.lock();
  order += "holder";
  mu.unlock();
  waiter.join();
  EXPECT_EQ(order, "waiter holder");
  EXPECT_EQ(mu.waiting(), 0u);
}

}  // namespace
}  // namespace tarnwick
