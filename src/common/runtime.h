#pragma once
// The program's two worker pools. The asynchronous pool runs commands, the
// gateway, chat streams and terminal readers; it must never block for long, so
// curl transfers and child processes that are waited for go to the blocking
// pool, which grows a thread whenever every one of its threads is busy.
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

#include <boost/asio/thread_pool.hpp>

namespace tarnwick {

// The asynchronous worker pool, max(4, hardware threads) threads, created on
// first use. A handler posted here directly must not let an exception escape
// (the pool would end the process); post_async wraps that for plain tasks, and
// co_spawn with `detached` swallows them by itself.
boost::asio::thread_pool& async_pool();

// Runs `task` on the asynchronous pool; an exception it throws is swallowed.
// After shutdown_runtime the task is destroyed unrun.
void post_async(std::function<void()> task);

// Runs `task` on the blocking pool; an exception it throws is swallowed. After
// shutdown_runtime the task is destroyed unrun.
void post_blocking(std::function<void()> task);

// Runs `f` on the blocking pool; the future carries its value or exception.
// After shutdown_runtime the future holds std::future_error (broken promise).
template <class F>
auto run_blocking(F&& f) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
  using R = std::invoke_result_t<std::decay_t<F>>;
  auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
  std::future<R> result = task->get_future();
  post_blocking([task] { (*task)(); });
  return result;
}

// Stops both pools: queued tasks are dropped, running ones get until `bound`
// (shared by both pools) to finish. Threads still busy after that are left
// behind; the pools are never destroyed, so the process may end under them.
void shutdown_runtime(std::chrono::milliseconds bound);

}  // namespace tarnwick
