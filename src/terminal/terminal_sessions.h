#pragma once
// Embedded terminals: each session is the user's shell on a pty of its own,
// started for one of the managed tools. A reader per session forwards the
// output as `terminal_output` events and the end as one `terminal_exit`.
// Sessions outlive the view that opened them; they end when the shell does or
// when they are closed.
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

// The table of open sessions. Every member may be called from any thread;
// none holds the table across a wait.
class TerminalSessions {
 public:
  // `env` is where the tool, the shell ($SHELL) and the home folder are looked
  // up; its PATH, HOME and SHELL also replace the program's own in the shell's
  // environment. Both must outlive the table.
  explicit TerminalSessions(const Env& env = process_env(), const Clock& clock = system_clock());
  ~TerminalSessions();
  TerminalSessions(const TerminalSessions&) = delete;
  TerminalSessions& operator=(const TerminalSessions&) = delete;

  // Checks the tool, starts the shell in `cwd` (absent or empty: the home
  // folder, else "/") and starts the session's reader. Answers the id
  // "term_<tool id>_<milliseconds>". Errors: "未知工具", "<command> 未安装或不在
  // PATH 中", "启动失败: <OS text>". A failure leaves no session and no process.
  Result<std::string> create(TerminalEmit emit, const std::string& tool_id,
                             const std::optional<std::string>& cwd);

  // Writes the bytes to the session's terminal as they are. Errors: "终端不存在",
  // or the OS text of the failed write (the shell has ended).
  Status write(const std::string& session_id, std::string_view data);

  // Removes the session, then kills its shell and reaps it. Unknown ids are fine.
  void close(const std::string& session_id);

  // One record per open session, in no particular order.
  std::vector<TerminalListRecord> list() const;

 private:
  struct State;
  std::shared_ptr<State> state_;  // shared with the readers
};

// The program's table, created on first use and never destroyed.
TerminalSessions& terminal_sessions();

}  // namespace tarnwick
