#include "lib/ordered_calls.h"

#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace tarnwick {

void OrderedCalls::push(const std::string& key, Run run, Fail fail, const Executor& where,
                        size_t bytes, const QueueBound& bound) {
  {
    std::unique_lock<std::mutex> l(mu_);
    auto [it, fresh] = queues_.try_emplace(key);
    Queue& q = it->second;
    if (bound.max_bytes != 0 && !q.calls.empty() && q.bytes + bytes > bound.max_bytes) {
      l.unlock();
      fail(bound.refusal);
      return;
    }
    q.calls.push_back({std::move(run), std::move(fail), bytes});
    q.bytes += bytes;
    if (!fresh) return;  // its drainer will come to it
  }
  // A pool that drops the drainer unrun (it is stopping) must not strand the
  // key: the calls behind it would wait forever.
  struct Ticket {
    Ticket(OrderedCalls* s, std::string k) : self(s), key(std::move(k)) {}
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    OrderedCalls* self;
    std::string key;
    bool ran = false;
    ~Ticket() {
      if (!ran) self->abandon(key, "the command ended without sending an answer");
    }
  };
  auto ticket = std::make_shared<Ticket>(this, key);
  try {
    where([ticket]() {
      ticket->ran = true;
      ticket->self->drain(ticket->key);
    });
  } catch (const std::exception& e) {
    ticket->ran = true;
    abandon(key, e.what());
  } catch (...) {
    ticket->ran = true;
    abandon(key, "the call could not be started");
  }
}

void OrderedCalls::drain(const std::string& key) {
  for (;;) {
    std::optional<Call> next;
    {
      std::lock_guard<std::mutex> l(mu_);
      auto it = queues_.find(key);
      if (it == queues_.end()) return;
      Queue& q = it->second;
      if (q.calls.empty()) {
        queues_.erase(it);
        return;
      }
      next.emplace(std::move(q.calls.front()));
      q.calls.pop_front();
      q.bytes -= next->bytes;
    }
    try {
      next->run();
    } catch (...) {
      // A call answers for itself; one that throws must not strand the rest.
    }
  }
}

void OrderedCalls::fail_waiting(const std::string& key, const std::string& why) {
  std::deque<Call> calls;
  {
    std::lock_guard<std::mutex> l(mu_);
    auto it = queues_.find(key);
    if (it == queues_.end()) return;
    // The key stays: its drainer, queued or running, finds the queue empty
    // and removes it.
    calls.swap(it->second.calls);
    it->second.bytes = 0;
  }
  for (const Call& c : calls) c.fail(why);
}

void OrderedCalls::abandon(const std::string& key, const std::string& why) {
  std::deque<Call> calls;
  {
    std::lock_guard<std::mutex> l(mu_);
    auto it = queues_.find(key);
    if (it == queues_.end()) return;
    calls = std::move(it->second.calls);
    queues_.erase(it);
  }
  for (const Call& c : calls) c.fail(why);
}

OrderedCalls& ordered_calls() {
  // Drainers on the pools may still reach it at exit.
  static OrderedCalls* calls = new OrderedCalls();
  return *calls;
}

}  // namespace tarnwick
