#include <filesystem>
#include <memory>
#include <system_error>

#include "chat/chat_stream.h"
#include "chat/skill_call_queue.h"
#include "db/chat.h"
#include "db/skill_log.h"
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

// Stand-in until the skills module's folder listing is wired here: the
// sub-folders of <app data>/skills, saved-only when marked or without SKILL.md.
Result<std::vector<ChatSkill>> list_installed_skills(AppHandle& app) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(app.app_data_dir()) / "skills";
  std::error_code ec;
  if (!fs::exists(dir, ec)) return std::vector<ChatSkill>{};
  std::vector<ChatSkill> out;
  fs::directory_iterator it(dir, ec);
  if (ec) return Err("读取失败: " + ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return Err("读取失败: " + ec.message());
    if (!it->is_directory(ec)) continue;
    const fs::path p = it->path();
    const bool saved_only = fs::exists(p / ".saved_only", ec) || !fs::exists(p / "SKILL.md", ec);
    out.push_back(ChatSkill{p.filename().string(), saved_only});
  }
  return out;
}

// Stand-in until the skills module's log_skill_invoke is wired here: its store
// half and its event.
void record_skill_call(AppHandle& app, Database& db, const std::string& tool_id,
                       const std::string& skill) {
  auto id = insert_skill_invoke(db, tool_id, skill, skill, 5);
  if (!id || *id < 1) return;
  (void)dedup_skill_invoke_log_all(db);
  auto recent = query_recent_skill_invokes(db, 20);
  if (!recent) return;
  for (const auto& e : *recent) {
    if (e.id != *id) continue;
    app.emit_event("skill-invoked", ojson{{"id", e.id},
                                          {"tool_id", e.tool_id},
                                          {"skill_slug", e.skill_slug},
                                          {"skill_name", e.skill_name},
                                          {"created_at", e.created_at}});
    return;
  }
}

Reply stream_chat(const Args& a) {
  std::shared_ptr<AppHandle> app = a.app_ptr();
  Database* store = app->database() ? app->database() : &a.db();
  ChatServices services;
  services.installed_skills = [app] { return list_installed_skills(*app); };
  services.record_skill_call = [app, store](const std::string& tool_id, const std::string& skill) {
    skill_call_queue().post(tool_id, skill, [app, store, tool_id, skill] {
      record_skill_call(*app, *store, tool_id, skill);
    });
  };
  // A window that is gone by now drops the event; nothing to report.
  ChatEmit emit = [app](const std::string& event, const ojson& payload) {
    app->emit_event(event, payload);
  };
  Status st = run_chat_stream(emit, a.db(), a.text("sessionId"), a.text("toolId"),
                              a.text("newMessage"), services);
  if (!st) return Err(st.error());
  return ojson(nullptr);
}

}  // namespace

void register_chat_commands(CommandTable& t) {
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
