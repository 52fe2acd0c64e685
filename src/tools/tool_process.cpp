/*
 * Starts a child program and turns how it ended into text. A run goes from a bare program name,
 * through a lookup along the given PATH, to a process spec built from the same environment, and
 * comes back as a ToolRun. Its kind separates a program that was not found from one that would not
 * start, and the exit text applies only to runs that finished.
 */
#include "tools/tool_process.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/fs.h"
#include "platform/path_search.h"

namespace tarnwick {

namespace {

// PATH and HOME decide what a tool and npm find; the npm_config_* variables
// are how a user (or a test) points npm at another registry, prefix or cache.
constexpr const char* kForwarded[] = {
    "PATH",
    "HOME",
    "SHELL",
    "XDG_CONFIG_HOME",
    "XDG_DATA_HOME",
    "XDG_CACHE_HOME",
    "TMPDIR",
    "npm_config_registry",
    "npm_config_prefix",
    "npm_config_cache",
    "npm_config_userconfig",
    "npm_config_globalconfig",
    "npm_config_update_notifier",
    "npm_config_fund",
    "npm_config_audit",
    "npm_config_loglevel",
    "NPM_CONFIG_REGISTRY",
    "NPM_CONFIG_PREFIX",
    "NPM_CONFIG_CACHE",
    "NPM_CONFIG_USERCONFIG",
    "NPM_CONFIG_GLOBALCONFIG",
};

}  // namespace

ProcessSpec tool_process_spec(std::vector<std::string> argv, const Env& env) {
  ProcessSpec spec;
  spec.argv = std::move(argv);
  // A listed variable that env lacks is removed, not skipped. Otherwise the child would inherit
  // this program's own value and could see a different PATH or registry than env describes.
  for (const char* name : kForwarded) {
    if (auto v = env.get(name))
      spec.env_set[name] = *v;
    else
      spec.env_unset.emplace_back(name);
  }
  return spec;
}

ToolRun run_tool_process(std::vector<std::string> argv, const Env& env) {
  ToolRun run;
  // With no argv the kind stays at its NotFound default.
  if (argv.empty()) {
    run.start_error = os_error_text(ENOENT);
    return run;
  }
  if (argv[0].find('/') == std::string::npos) {
    auto found = find_executables(argv[0], env);
    if (found.empty()) {
      run.kind = ToolRun::Kind::NotFound;
      run.start_error = os_error_text(ENOENT);
      return run;
    }
    // The first match replaces the bare name, so the child starts from the same file the lookup
    // chose.
    argv[0] = found.front().string();
  }
  auto r = run_process(tool_process_spec(std::move(argv), env));
  if (!r) {
    run.kind = ToolRun::Kind::StartFailed;
    run.start_error = r.error();
    return run;
  }
  run.kind = ToolRun::Kind::Finished;
  run.result = std::move(*r);
  return run;
}

std::string exit_status_text(const ProcessResult& r) {
  if (r.exit_code) {
    const int code = *r.exit_code;
    // Negative codes print as 32-bit two's complement: -1 becomes "exit code: 0xffffffff". That is
    // ten characters plus the terminator, which fits the buffer.
    if (code < 0) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(code));
      return std::string("exit code: ") + buf;
    }
    return "exit code: " + std::to_string(code);
  }
  if (r.term_signal) {
    std::string text = "signal: " + std::to_string(*r.term_signal);
    // sigabbrev_np returns null for a number without a name, and the text then keeps the bare
    // number. Signal 9 gives "signal: 9 (SIGKILL)".
    if (const char* abbrev = sigabbrev_np(*r.term_signal))
      text += std::string(" (SIG") + abbrev + ")";
    return text;
  }
  return "exit code: unknown";
}

}  // namespace tarnwick
