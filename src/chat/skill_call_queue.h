#pragma once
// Skill calls found in a streamed answer are recorded off the stream's thread,
// one after another by a single worker, in the order they were found. A call
// that is still waiting for the same (tool, skill) is not queued twice: the
// log would skip the second one as a repeat within its window anyway, and a
// long answer names its skills again after every piece.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tarnwick {

class SkillCallQueue {
 public:
  SkillCallQueue();
  // Runs what is queued, then stops the worker.
  ~SkillCallQueue();
  SkillCallQueue(const SkillCallQueue&) = delete;
  SkillCallQueue& operator=(const SkillCallQueue&) = delete;

  // Queues `record` for the pair unless one is already waiting for it. Never
  // blocks on the recording itself.
  void post(const std::string& tool_id, const std::string& skill, std::function<void()> record);
  // The same for several skills of one tool, recorded together: `record` is
  // handed those of them that were not already waiting (nothing is queued
  // when none is left).
  void post(const std::string& tool_id, std::vector<std::string> skills,
            std::function<void(const std::vector<std::string>& skills)> record);

  // Waits until everything posted so far has been recorded (for tests and
  // orderly shutdown).
  void drain();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  struct Call {
    std::string tool_id;
    std::vector<std::string> skills;
    std::function<void(const std::vector<std::string>& skills)> record;
  };
  std::deque<Call> queue_;
  std::set<std::pair<std::string, std::string>> waiting_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace tarnwick
