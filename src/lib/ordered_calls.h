#pragma once
// Calls that must take effect in the order they arrived, although they run on
// pools whose threads take tasks in any order: one queue per key, worked off
// by a single task at a time.
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tarnwick {

// How much may wait in one key's queue, and what a call past it is told.
struct QueueBound {
  size_t max_bytes = 0;  // 0: unbounded
  std::string refusal;
};

class OrderedCalls {
 public:
  using Executor = std::function<void(std::function<void()>)>;
  using Run = std::function<void()>;
  using Fail = std::function<void(const std::string& why)>;

  // Queues `run` behind the earlier calls of `key`. The first call of an idle
  // key starts a drainer through `where`; if that throws, or drops the
  // drainer unrun, every call queued for the key gets `fail` instead. A call
  // of `bytes` that would take the calls waiting for `key` past `bound` gets
  // `fail` with the bound's refusal at once; one that finds nothing waiting
  // is always taken, so a single large call is never refused.
  void push(const std::string& key, Run run, Fail fail, const Executor& where, size_t bytes = 0,
            const QueueBound& bound = {});

  // Every call still waiting for `key` gets `fail` with `why`; the one that
  // runs already, if any, is left to end by itself.
  void fail_waiting(const std::string& key, const std::string& why);

 private:
  struct Call {
    Run run;
    Fail fail;
    size_t bytes = 0;
  };
  struct Queue {
    std::deque<Call> calls;
    size_t bytes = 0;  // of `calls`
  };
  void drain(const std::string& key);
  void abandon(const std::string& key, const std::string& why);

  std::mutex mu_;
  // A key is present exactly while its drainer is queued or running.
  std::unordered_map<std::string, Queue> queues_;
};

// The dispatcher's queues, created on first use and never destroyed.
OrderedCalls& ordered_calls();

}  // namespace tarnwick
