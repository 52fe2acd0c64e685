#include "db/chat.h"

#include <SQLiteCpp/Statement.h>

#include <chrono>
#include <cstddef>
#include <limits>
#include <optional>

#include "common/debug_log.h"
#include "common/time_id.h"
#include "db/bind.h"
#include "db/database.h"
#include "db/row_readers.h"

namespace tarnwick {

Result<std::vector<ChatSession>> get_chat_sessions(Database& db, const std::string& tool_id) {
  return db.with_lock([&](SQLite::Database& c) -> Result<std::vector<ChatSession>> {
    SQLite::Statement q(
        c,
        "SELECT s.id, s.tool_id, s.title, s.created_at, s.updated_at, "
        "COALESCE((SELECT COUNT(*) FROM chat_messages m WHERE m.session_id = s.id), "
        "0) as msg_count FROM chat_sessions s WHERE s.tool_id = ?1 ORDER BY "
        "s.updated_at DESC");
    bind_text(q, 1, tool_id);
    std::vector<ChatSession> out;
    while (q.executeStep()) {
      auto s = chat_session_from_row(q);
      if (!s) return Err(s.error());
      out.push_back(std::move(*s));
    }
    return out;
  });
}

Result<ChatSession> create_chat_session(Database& db, const std::string& tool_id,
                                        const Clock& clock) {
  auto id = db.with_lock([&](SQLite::Database& c) -> std::string {
    std::string new_id = "sess_" + time_id_suffix(clock);
    SQLite::Statement q(c,
                        "INSERT INTO chat_sessions (id, tool_id, title) VALUES (?1, ?2, '新对话')");
    bind_text(q, 1, new_id);
    bind_text(q, 2, tool_id);
    q.exec();
    return new_id;
  });
  if (!id) return Err(id.error());

  auto sessions = get_chat_sessions(db, tool_id);
  if (!sessions) return Err(sessions.error());
  auto found = find_chat_session_by_id(std::move(*sessions), *id);
  if (!found) return Err("创建会话失败");
  return std::move(*found);
}

Status rename_chat_session(Database& db, const std::string& session_id, const std::string& title) {
  return db.with_lock([&](SQLite::Database& c) {
    SQLite::Statement q(
        c, "UPDATE chat_sessions SET title = ?1, updated_at = strftime('%s','now') WHERE id = ?2");
    bind_text(q, 1, title);
    bind_text(q, 2, session_id);
    q.exec();
  });
}

Status delete_chat_session(Database& db, const std::string& session_id) {
  return db.with_lock([&](SQLite::Database& c) {
    SQLite::Statement m(c, "DELETE FROM chat_messages WHERE session_id = ?1");
    bind_text(m, 1, session_id);
    m.exec();
    SQLite::Statement s(c, "DELETE FROM chat_sessions WHERE id = ?1");
    bind_text(s, 1, session_id);
    s.exec();
  });
}

namespace {

// Answers are kept up to 8 MiB each, so one session's history can run to
// hundreds of MiB. Read under one hold of the store's lock, every other store
// operation, the UI thread's commands among them, waited for all of it.
constexpr size_t kMessagesPageBytes = size_t{1} << 20;

// The messages of ids from `from` to `last`, oldest first, until a page's worth
// of content is read. Answers the id the next page starts at, or none when
// every message up to `last` is read.
Result<std::optional<int64_t>> read_messages_page(SQLite::Database& c,
                                                  const std::string& session_id, int64_t from,
                                                  int64_t last, std::vector<ChatMessage>& out) {
  SQLite::Statement q(c,
                      "SELECT id, session_id, role, content, timestamp FROM chat_messages WHERE "
                      "session_id = ?1 AND id >= ?2 AND id <= ?3 ORDER BY id ASC");
  bind_text(q, 1, session_id);
  q.bind(2, from);
  q.bind(3, last);
  size_t bytes = 0;
  while (q.executeStep()) {
    auto m = chat_message_from_row(q);
    if (!m) return Err(m.error());
    bytes += m->content.size();
    out.push_back(std::move(*m));
    if (bytes >= kMessagesPageBytes && out.back().id < last)
      return std::optional<int64_t>(out.back().id + 1);
  }
  return std::optional<int64_t>();
}

}  // namespace

Result<std::vector<ChatMessage>> get_chat_messages(Database& db, const std::string& session_id) {
  std::vector<ChatMessage> out;
  struct Extent {
    int64_t last = 0;
    int64_t count = 0;
  };
  // What the session holds when the read begins: a message stored meanwhile
  // has a higher id and is left out, as if it had come after the read.
  auto extent = db.with_lock([&](SQLite::Database& c) -> Extent {
    SQLite::Statement q(c, "SELECT MAX(id), COUNT(*) FROM chat_messages WHERE session_id = ?1");
    bind_text(q, 1, session_id);
    q.executeStep();
    if (q.getColumn(0).isNull()) return {};
    return {q.getColumn(0).getInt64(), q.getColumn(1).getInt64()};
  });
  if (!extent) return Err(extent.error());
  if (extent->count == 0) return out;
  std::optional<int64_t> from = std::numeric_limits<int64_t>::min();
  while (from) {
    auto next = db.with_lock([&](SQLite::Database& c) {
      return read_messages_page(c, session_id, *from, extent->last, out);
    });
    if (!next) return Err(next.error());
    from = *next;
  }
  // Messages are only ever removed with their session: one that went while
  // the pages were read means the session is gone, and a read after its
  // deletion finds nothing.
  if (static_cast<int64_t>(out.size()) != extent->count) out.clear();
  return out;
}

Result<ChatMessage> add_chat_message(Database& db, const std::string& session_id,
                                     const std::string& role, const std::string& content,
                                     const Clock& clock) {
  const int64_t timestamp =
      std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
  return db.with_lock([&](SQLite::Database& c) -> ChatMessage {
    SQLite::Statement touch(c,
                            "UPDATE chat_sessions SET updated_at = strftime('%s','now') WHERE id = "
                            "?1");
    bind_text(touch, 1, session_id);
    touch.exec();

    SQLite::Statement ins(c,
                          "INSERT INTO chat_messages (session_id, role, content, timestamp) VALUES "
                          "(?1, ?2, ?3, ?4)");
    bind_text(ins, 1, session_id);
    bind_text(ins, 2, role);
    bind_text(ins, 3, content);
    ins.bind(4, timestamp);
    ins.exec();

    ChatMessage m{c.getLastInsertRowid(), session_id, role, content, timestamp};
    append_debug_log("[send_chat_message] msg_id=" + std::to_string(m.id) +
                     ", session_id=" + session_id);
    return m;
  });
}

}  // namespace tarnwick
