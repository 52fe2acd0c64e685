#pragma once
// Chat sessions of a tool and their messages. Session times come from SQLite's
// clock; a message's timestamp and the session id come from the program's
// clock, which tests replace.
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/result.h"
#include "db/records.h"

namespace tarnwick {

class Database;

// The tool's sessions, most recently changed first, each with its message count.
Result<std::vector<ChatSession>> get_chat_sessions(Database& db, const std::string& tool_id);

// Inserts a session "sess_" + time_id_suffix(clock) titled "新对话", releases the
// lock, and answers it as get_chat_sessions lists it; "创建会话失败" when it is
// no longer there (deleted in between).
Result<ChatSession> create_chat_session(Database& db, const std::string& tool_id,
                                        const Clock& clock = system_clock());

// Any text, the empty one included; moves the session to the top of its list.
// An unknown id succeeds.
Status rename_chat_session(Database& db, const std::string& session_id, const std::string& title);

// Deletes the messages, then the session. An unknown id succeeds.
Status delete_chat_session(Database& db, const std::string& session_id);

// Oldest first (by id, so messages sharing a second keep their order): the
// messages the session held when the call began, read a page at a time so that
// other store work gets the lock in between; a session deleted meanwhile
// answers none.
Result<std::vector<ChatMessage>> get_chat_messages(Database& db, const std::string& session_id);

// Refreshes the session's updated_at, stores the message stamped with the
// clock's whole seconds, and traces "[send_chat_message] msg_id=..., session_id=..."
// to the debug log. An unknown session fails on its foreign key and stores no
// message. Used by send_chat_message and the chat stream.
Result<ChatMessage> add_chat_message(Database& db, const std::string& session_id,
                                     const std::string& role, const std::string& content,
                                     const Clock& clock = system_clock());

}  // namespace tarnwick
