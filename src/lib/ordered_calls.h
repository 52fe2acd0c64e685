#pragma once
// Calls that must take effect in the order they arrived, although they run on
// pools whose threads take tasks in any order: one queue per key, worked off
// by a single task at a time.
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tarnwick {

class OrderedCalls {
 public:
  using Executor = std::function<void(std::function<void()>)>;
  using Run = std::function<void()>;
  using Fail = std::function<void(const std::string& why)>;

  // Queues `run` behind the earlier calls of `key`. The first call of an idle
  // key starts a drainer through `where`; if that throws, or drops the
  // drainer unrun, every call queued for the key gets `fail` instead.
  void push(const std::string& key, Run run, Fail fail, const Executor& where);

 private:
  struct Call {
    Run run;
    Fail fail;
  };
  void drain(const std::string& key);
  void abandon(const std::string& key, const std::string& why);

  std::mutex mu_;
  // A key is present exactly while its drainer is queued or running.
  std::unordered_map<std::string, std::deque<Call>> queues_;
};

// The dispatcher's queues, created on first use and never destroyed.
OrderedCalls& ordered_calls();

}  // namespace tarnwick
