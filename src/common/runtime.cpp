#include "common/runtime.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <boost/asio/post.hpp>

namespace tarnwick {

namespace {

using Clock = std::chrono::steady_clock;

// Waits for `join` on a helper thread so that a worker stuck in a task cannot
// hold the exit path; the helper is left behind when the deadline passes.
void join_until(std::function<void()> join, Clock::time_point deadline) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> joined = done->get_future();
  try {
    std::thread([join = std::move(join), done] {
      join();
      done->set_value();
    }).detach();
  } catch (const std::system_error&) {
    return;
  }
  joined.wait_until(deadline);
}

std::atomic<bool> g_async_stopped{false};

class BlockingPool {
 public:
  void post(std::function<void()> task) {
    std::unique_lock lock(mutex_);
    if (stopping_) {
      lock.unlock();
      return;  // `task` is destroyed here, outside the lock
    }
    queue_.push_back(std::move(task));
    if (queue_.size() <= idle_) {
      work_cv_.notify_one();
      return;
    }
    if (threads_ < kMaxThreads) {
      try {
        std::thread([this] { work(); }).detach();
        ++threads_;
        return;
      } catch (const std::system_error&) {
        // Out of threads: the task waits for a busy worker, unless there is none.
      }
    }
    if (threads_ == 0) {
      std::function<void()> t = std::move(queue_.back());
      queue_.pop_back();
      lock.unlock();
      run(t);
    }
  }

  void shutdown(Clock::time_point deadline) {
    std::deque<std::function<void()>> dropped;
    std::unique_lock lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
    work_cv_.notify_all();
    lock.unlock();
    dropped.clear();
    lock.lock();
    done_cv_.wait_until(lock, deadline, [this] { return threads_ == 0; });
  }

 private:
  static constexpr size_t kMaxThreads = 512;
  static constexpr auto kKeepAlive = std::chrono::seconds(30);

  static void run(std::function<void()>& task) {
    try {
      task();
    } catch (...) {
      // A failing blocking task must not take the process with it; whoever
      // needs its outcome uses run_blocking, whose future carries it.
    }
  }

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      bool woke =
          work_cv_.wait_for(lock, kKeepAlive, [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (stopping_ || !woke) break;
      std::function<void()> task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      run(task);
      task = nullptr;
      lock.lock();
    }
    --threads_;
    done_cv_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable work_cv_;
  std::condition_variable done_cv_;
  std::deque<std::function<void()>> queue_;
  size_t threads_ = 0;
  size_t idle_ = 0;
  bool stopping_ = false;
};

// Both pools live until the process ends and are never destroyed: a static
// destructor joining workers that are still in a task would hang the exit.
BlockingPool& blocking_pool() {
  static auto* pool = new BlockingPool();
  return *pool;
}

}  // namespace

boost::asio::thread_pool& async_pool() {
  static auto* pool =
      new boost::asio::thread_pool(std::max<size_t>(4, std::thread::hardware_concurrency()));
  return *pool;
}

void post_async(std::function<void()> task) {
  if (g_async_stopped.load(std::memory_order_acquire)) return;
  boost::asio::post(async_pool(), [task = std::move(task)]() {
    try {
      task();
    } catch (...) {
      // The pool ends the process on an escaping exception; a task's failure
      // is its own business (the dispatcher has already answered the call).
    }
  });
}

void post_blocking(std::function<void()> task) { blocking_pool().post(std::move(task)); }

void shutdown_runtime(std::chrono::milliseconds bound) {
  static std::once_flag once;
  std::call_once(once, [bound] {
    const auto deadline = Clock::now() + bound;
    g_async_stopped.store(true, std::memory_order_release);
    boost::asio::thread_pool& pool = async_pool();
    pool.stop();
    join_until([&pool] { pool.join(); }, deadline);
    blocking_pool().shutdown(deadline);
  });
}

}  // namespace tarnwick
