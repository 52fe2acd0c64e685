#pragma once
// Runs the programs that tool management needs (npm, the tools themselves)
// against a given environment, so the PATH the lookup used is also the PATH the
// child sees. No shell is involved: every value stays one argv element.
#include <optional>
#include <string>
#include <vector>

#include "common/env.h"
#include "common/result.h"
#include "process/runner.h"

namespace tarnwick {

// What became of one run: the program was not found along PATH, it was found
// but could not be started (OS text), or it ran to its end.
struct ToolRun {
  enum class Kind { NotFound, StartFailed, Finished };
  Kind kind = Kind::NotFound;
  std::string start_error{};  // NotFound and StartFailed: the OS error text
  ProcessResult result{};     // Finished
  bool finished() const { return kind == Kind::Finished; }
};

// The variables that matter to our children, copied from `env` (and removed
// when `env` lacks them), on top of the program's own environment.
ProcessSpec tool_process_spec(std::vector<std::string> argv, const Env& env);

// argv[0] without a "/" is looked up along env's PATH (executable files only).
// stdin is empty, stdout and stderr are drained together, no time limit.
ToolRun run_tool_process(std::vector<std::string> argv, const Env& env);

// "exit code: N" (a code with its top bit set as "0x" + lower-case hex), or
// "signal: N (NAME)" for a child that a signal ended.
std::string exit_status_text(const ProcessResult& r);

}  // namespace tarnwick
