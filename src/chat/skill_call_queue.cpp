#include "chat/skill_call_queue.h"

namespace tarnwick {

SkillCallQueue::SkillCallQueue() : worker_([this] { run(); }) {}

SkillCallQueue::~SkillCallQueue() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

void SkillCallQueue::post(const std::string& tool_id, const std::string& skill,
                          std::function<void()> record) {
  post(tool_id, std::vector<std::string>{skill},
       [record = std::move(record)](const std::vector<std::string>&) {
         if (record) record();
       });
}

void SkillCallQueue::post(const std::string& tool_id, std::vector<std::string> skills,
                          std::function<void(const std::vector<std::string>& skills)> record) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(skills,
                  [&](const std::string& s) { return !waiting_.emplace(tool_id, s).second; });
    if (skills.empty()) return;
    queue_.push_back(Call{tool_id, std::move(skills), std::move(record)});
  }
  wake_.notify_one();
}

void SkillCallQueue::drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [&] { return queue_.empty() && !busy_; });
}

void SkillCallQueue::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and nothing left
    auto call = std::move(queue_.front());
    queue_.pop_front();
    // Taken off the waiting set before it runs: a call found while this one is
    // being recorded is a new one.
    for (const auto& skill : call.skills) waiting_.erase({call.tool_id, skill});
    busy_ = true;
    lock.unlock();
    try {
      if (call.record) call.record(call.skills);
    } catch (...) {
      // A failing recording must not end the worker; the call is lost.
    }
    lock.lock();
    busy_ = false;
    if (queue_.empty()) idle_.notify_all();
  }
}

}  // namespace tarnwick
