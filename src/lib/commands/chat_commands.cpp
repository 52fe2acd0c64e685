#include <memory>
#include <vector>

#include "app/skill_app.h"
#include "chat/chat_stream.h"
#include "chat/skill_call_queue.h"
#include "db/chat.h"
#include "lib/commands/commands.h"

namespace tarnwick {

namespace {

// One recorder for the whole process: recordings may still be running when a
// turn has answered, and never outlive the store (it lives as long as the
// process). Deliberately never destroyed, so exit does not wait on it.
SkillCallQueue& skill_call_queue() {
  static SkillCallQueue* queue = new SkillCallQueue();
  return *queue;
}

// The skills folder's entries as the chat offers them to the model.
Result<std::vector<ChatSkill>> chat_skills(AppHandle& app) {
  auto listed = get_installed_skills(app);
  if (!listed) return Err(listed.error());
  std::vector<ChatSkill> out;
  out.reserve(listed->size());
  for (const auto& s : *listed) out.push_back(ChatSkill{s.slug, s.saved_only});
  return out;
}

Reply stream_chat(const Args& a) {
  std::shared_ptr<AppHandle> app = a.app_ptr();
  Database* store = &a.db();
  ChatServices services;
  services.installed_skills = [app] { return chat_skills(*app); };
  services.record_skill_calls = [app, store](const std::string& tool_id,
                                             std::vector<std::string> skills) {
    skill_call_queue().post(tool_id, std::move(skills),
                            [app, store, tool_id](const std::vector<std::string>& some) {
                              // Its answer (row ids, or 0 for a repeat) is nothing the stream acts
                              // on.
                              (void)log_skill_invokes(*app, *store, tool_id, some);
                            });
  };
  // A window that is gone by now drops the event; nothing to report.
  ChatEmit emit = [app](const std::string& event, const ojson& payload) {
    app->emit_event(event, payload);
  };
  return reply_of(run_chat_stream(emit, a.db(), a.text("sessionId"), a.text("toolId"),
                                  a.text("newMessage"), services));
}

void register_session_rows(CommandTable& t) {
  t.add({"get_chat_sessions", Mode::Sync, {text("toolId"), db()}, [](const Args& a) -> Reply {
           auto v = get_chat_sessions(a.db(), a.text("toolId"));
           if (!v) return Err(v.error());
           return to_json_array(*v);
         }});
  // A history can run to hundreds of MiB: read and encoded on the pool, never
  // on the UI thread, which would hold the window for all of it.
  t.add({"get_chat_messages", Mode::Async, {text("sessionId"), db()}, [](const Args& a) -> Reply {
           auto v = get_chat_messages(a.db(), a.text("sessionId"));
           if (!v) return Err(v.error());
           ojson out = ojson::array();
           for (ChatMessage& m : *v) out.push_back(to_json(std::move(m)));
           return out;
         }});
  t.add({"create_chat_session", Mode::Sync, {text("toolId"), db()}, [](const Args& a) -> Reply {
           auto s = create_chat_session(a.db(), a.text("toolId"));
           if (!s) return Err(s.error());
           return to_json(*s);
         }});
  t.add({"rename_chat_session",
         Mode::Sync,
         {text("sessionId"), text("title"), db()},
         [](const Args& a) -> Reply {
           return reply_of(rename_chat_session(a.db(), a.text("sessionId"), a.text("title")));
         }});
  t.add({"delete_chat_session", Mode::Sync, {text("sessionId"), db()}, [](const Args& a) -> Reply {
           return reply_of(delete_chat_session(a.db(), a.text("sessionId")));
         }});
}

}  // namespace

void register_chat_commands(CommandTable& t) {
  register_session_rows(t);
  t.add({"stream_chat",
         Mode::Async,
         {app(), text("sessionId"), text("toolId"), text("newMessage"), db()},
         stream_chat});
  t.add({"send_chat_message",
         Mode::Sync,
         {text("sessionId"), text("role"), text("content"), db()},
         [](const Args& a) -> Reply {
           auto m =
               add_chat_message(a.db(), a.text("sessionId"), a.text("role"), a.text("content"));
           if (!m) return Err(m.error());
           return to_json(*m);
         }});
}

}  // namespace tarnwick
