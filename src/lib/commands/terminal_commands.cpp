#include "lib/commands/terminal_commands.h"

#include <memory>

#include "lib/commands/commands.h"

namespace tarnwick {

void register_terminal_commands(CommandTable& t, TerminalSessions& sessions) {
  TerminalSessions* table = &sessions;
  // Keystrokes queued for a session that is gone, or stuck behind a write
  // that timed out, are told so at once instead of each waiting its turn.
  sessions.on_writes_abandoned([](const std::string& id, const std::string& why) {
    fail_waiting_calls("write_terminal", id, why);
  });
  t.add({"create_terminal_session",
         Mode::Async,
         {app(), text("toolId"), opt(text("cwd"))},
         [table](const Args& a) -> Reply {
           // The reader outlives this call, so it keeps the window's handle.
           std::shared_ptr<AppHandle> handle = a.app_ptr();
           auto emit = [handle](const std::string& event, const ojson& payload) {
             handle->emit_event(event, payload);
           };
           return reply_of(table->create(std::move(emit), a.text("toolId"), a.opt_text("cwd")));
         }});
  t.add({"write_terminal",
         Mode::Async,
         {text("sessionId"), text("data")},
         [table](const Args& a) -> Reply {
           return reply_of(table->write(a.text("sessionId"), a.text("data")));
         },
         // Separate calls are separate keystrokes: they must reach the shell
         // in the order they were typed.
         "sessionId",
         // A shell that reads nothing must not make the program hold every
         // call a page goes on sending.
         {kTerminalQueueBytes, kTerminalQueueFullText}});
  // The pty keeps the size it started with; the view's size is not passed on.
  t.add({"resize_terminal",
         Mode::Async,
         {text("sessionId"), u16("cols"), u16("rows")},
         [](const Args&) -> Reply { return ojson(nullptr); }});
  t.add({"close_terminal", Mode::Async, {text("sessionId")}, [table](const Args& a) -> Reply {
           table->close(a.text("sessionId"));
           return ojson(nullptr);
         }});
  t.add({"list_terminals", Mode::Spawn, {}, [table](const Args&) -> Reply {
           ojson out = ojson::array();
           for (const auto& r : table->list()) out.push_back(to_json(r));
           return out;
         }});
}

void register_terminal_commands(CommandTable& t) {
  register_terminal_commands(t, terminal_sessions());
}

}  // namespace tarnwick
