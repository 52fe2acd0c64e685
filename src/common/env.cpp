/*
 * Copies each value out of getenv's storage, keeping a variable set to nothing distinct from an
 * unset one.
 */
#include "common/env.h"

#include <cstdlib>

namespace tarnwick {

std::optional<std::string> ProcessEnv::get(const std::string& name) const {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

const Env& process_env() {
  static const ProcessEnv env;
  return env;
}

}  // namespace tarnwick
