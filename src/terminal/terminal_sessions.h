#pragma once
// Embedded terminals: each session is the user's shell on a pty of its own,
// started for one of the managed tools. A reader per session forwards the
// output as `terminal_output` events and the end as one `terminal_exit`.
// Sessions outlive the view that opened them; they end when the shell does or
// when they are closed.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/env.h"
#include "common/json.h"
#include "common/result.h"

namespace tarnwick {

// How a session reaches the windows: event name and payload. It may be called
// from any thread of the asynchronous pool; what it throws is ignored.
using TerminalEmit = std::function<void(const std::string& event, const ojson& payload)>;

struct TerminalToolNames {
  std::string command;  // what must be found on PATH
  std::string display;  // kept with the session for the list
};

// The tools whose catalogue row names a terminal (six of them); the id must
// match exactly.
std::optional<TerminalToolNames> tool_terminal_names(std::string_view tool_id);

// Whole milliseconds since the epoch in decimal; "0" for a clock before it.
std::string now_millis_text(const Clock& clock = system_clock());

// The size every pty starts with; the view's later size changes do not reach it.
inline constexpr uint16_t kTerminalCols = 80;
inline constexpr uint16_t kTerminalRows = 24;

struct TerminalListRecord {
  std::string session_id;
  std::string tool_id;
  std::string tool_name;
};

// {session_id, tool_id, tool_name}.
ojson to_json(const TerminalListRecord& r);

// How long one write may wait while the terminal takes none of what is sent
// (its programs read nothing and its buffer is full); past it the rest is not
// sent and the write fails with kTerminalWriteTimeoutText.
inline constexpr std::chrono::milliseconds kTerminalWriteDeadline{5000};
inline constexpr std::string_view kTerminalWriteTimeoutText =
    "写入终端超时: 终端中的程序没有读取输入，其余输入未发送";

// Told when writes still waiting for a session cannot reach it any more: the
// session is gone (why: "终端不存在") or a write to it ran out of time (why:
// the time-out text). Called from any thread, with no lock of the table held.
using TerminalWritesAbandoned =
    std::function<void(const std::string& session_id, const std::string& why)>;

// The table of open sessions. Every member may be called from any thread;
// none holds the table across a wait.
class TerminalSessions {
 public:
  // `env` is where the tool, the shell ($SHELL) and the home folder are looked
  // up; its PATH, HOME and SHELL also replace the program's own in the shell's
  // environment. Both must outlive the table.
  explicit TerminalSessions(const Env& env = process_env(), const Clock& clock = system_clock(),
                            std::chrono::milliseconds write_deadline = kTerminalWriteDeadline);
  ~TerminalSessions();
  TerminalSessions(const TerminalSessions&) = delete;
  TerminalSessions& operator=(const TerminalSessions&) = delete;

  // Checks the tool, starts the shell in `cwd` (absent or empty: the home
  // folder, else "/") and starts the session's reader. Answers the id
  // "term_<tool id>_<milliseconds>". Errors: "未知工具", "<command> 未安装或不在
  // PATH 中", "启动失败: <OS text>". A failure leaves no session and no process.
  Result<std::string> create(TerminalEmit emit, const std::string& tool_id,
                             const std::optional<std::string>& cwd);

  // Writes the bytes to the session's terminal as they are. Errors: "终端不存在"
  // (also when the session is closed or lost while the write waits), the OS
  // text of the failed write (the terminal hung up: its shell has ended), or
  // the time-out text once the terminal has taken nothing for the write
  // deadline.
  Status write(const std::string& session_id, std::string_view data);

  // Removes the session, ends a write that waits for it, then kills its shell
  // and reaps it. Unknown ids are fine.
  void close(const std::string& session_id);

  // Replaces the one listener for abandoned writes.
  void on_writes_abandoned(TerminalWritesAbandoned listener);

  // One record per open session, in no particular order.
  std::vector<TerminalListRecord> list() const;

 private:
  struct State;
  std::shared_ptr<State> state_;  // shared with the readers
};

// The program's table, created on first use and never destroyed.
TerminalSessions& terminal_sessions();

}  // namespace tarnwick
