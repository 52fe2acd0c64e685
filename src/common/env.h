#pragma once
// Environment lookups go through this interface so tests can hand a module its
// own HOME, PATH or XDG folders without calling setenv while threads run.
#include <map>
#include <optional>
#include <string>

namespace tarnwick {

class Env {
 public:
  virtual ~Env() = default;
  virtual std::optional<std::string> get(const std::string& name) const = 0;
};

// Reads the real process environment (getenv at call time).
class ProcessEnv final : public Env {
 public:
  std::optional<std::string> get(const std::string& name) const override;
};

// A fixed set of variables; anything else is unset.
class MapEnv final : public Env {
 public:
  MapEnv() = default;
  explicit MapEnv(std::map<std::string, std::string> vars) : vars_(std::move(vars)) {}
  void set(const std::string& k, const std::string& v) { vars_[k] = v; }
  void unset(const std::string& k) { vars_.erase(k); }
  std::optional<std::string> get(const std::string& name) const override {
    auto it = vars_.find(name);
    if (it == vars_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::map<std::string, std::string> vars_;
};

// The process environment, shared by callers that are not handed one.
const Env& process_env();

}  // namespace tarnwick
