#include <sqlite3.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string_view>
#include <thread>

#include "common/temp_dir.h"
#include "db/chat.h"
#include "db_fixture.h"

namespace tarnwick {
namespace {

using test::count;
using test::make_temp_dir;
using test::open_store;
using namespace std::chrono;

// Moves every session of the test back in time, so that the next change is
// certain to be newer by SQLite's whole-second clock.
void age_sessions(Database& db, int secs) {
  ASSERT_TRUE(db.with_lock([&](SQLite::Database& c) {
                  SQLite::Statement q(c,
                                      "UPDATE chat_sessions SET created_at = created_at - ?1, "
                                      "updated_at = updated_at - ?1");
                  q.bind(1, secs);
                  q.exec();
                }).ok());
}

TEST(Chat, NewSessionsHaveDistinctIdsAndDefaults) {
  auto db = open_store(make_temp_dir("chat"));
  ASSERT_TRUE(db);
  FixedClock clock(system_clock::time_point(seconds(26) + nanoseconds(300)));
  auto s = create_chat_session(*db, "codex", clock);
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->id, "sess_1a12c");
  EXPECT_EQ(s->tool_id, "codex");
  EXPECT_EQ(s->title, "新对话");
  EXPECT_EQ(s->message_count, 0);
  EXPECT_EQ(s->created_at, s->updated_at);
  EXPECT_NEAR(
      static_cast<double>(s->created_at),
      static_cast<double>(duration_cast<seconds>(system_clock::now().time_since_epoch()).count()),
      5);

  // The same instant collides on the primary key.
  EXPECT_EQ(create_chat_session(*db, "codex", clock).error(),
            "UNIQUE constraint failed: chat_sessions.id");

  auto a = create_chat_session(*db, "codex");
  auto b = create_chat_session(*db, "codex");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a->id, b->id);
  EXPECT_TRUE(std::regex_match(a->id, std::regex("sess_[0-9a-f]+")));
  EXPECT_TRUE(get_chat_sessions(*db, "nobody")->empty());
}

TEST(Chat, MessagesKeepOrderMoveTheirSessionUpAndUseTheProgramClock) {
  auto db = open_store(make_temp_dir("chat"));
  ASSERT_TRUE(db);
  auto older = create_chat_session(*db, "codex");
  auto newer = create_chat_session(*db, "codex");
  ASSERT_TRUE(older.ok() && newer.ok());
  age_sessions(*db, 10);
  ASSERT_TRUE(db->with_lock([&](SQLite::Database& c) {
                  SQLite::Statement q(
                      c, "UPDATE chat_sessions SET updated_at = updated_at + 5 WHERE id = ?1");
                  q.bind(1, newer->id);
                  q.exec();
                }).ok());
  EXPECT_EQ((*get_chat_sessions(*db, "codex"))[0].id, newer->id);

  FixedClock clock(system_clock::time_point(seconds(1700000000) + milliseconds(999)));
  std::vector<ChatMessage> sent;
  for (const char* text : {"one", "two", "three"}) {
    auto m = add_chat_message(*db, older->id, "user", text, clock);
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_EQ(m->timestamp, 1700000000) << "fraction dropped";
    sent.push_back(*m);
  }
  EXPECT_LT(sent[0].id, sent[1].id);
  EXPECT_EQ(*get_chat_messages(*db, older->id), sent);

  auto list = get_chat_sessions(*db, "codex");
  ASSERT_TRUE(list.ok()) << list.error();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].id, older->id);
  EXPECT_EQ((*list)[0].message_count, 3);
  EXPECT_EQ((*list)[0].title, "新对话") << "a message does not touch the title";
  EXPECT_EQ((*list)[1].message_count, 0);

  std::ifstream log(per_user_temp_dir() / "tarnwick_debug.log");
  std::stringstream all;
  all << log.rdbuf();
  EXPECT_NE(all.str().find("[send_chat_message] msg_id=" + std::to_string(sent[2].id) +
                           ", session_id=" + older->id + "\n"),
            std::string::npos);
}

TEST(Chat, RenameAndDelete) {
  auto db = open_store(make_temp_dir("chat"));
  ASSERT_TRUE(db);
  auto a = create_chat_session(*db, "codex");
  auto b = create_chat_session(*db, "codex");
  ASSERT_TRUE(a.ok() && b.ok());
  auto m = add_chat_message(*db, a->id, "user", "hi");
  ASSERT_TRUE(m.ok());
  age_sessions(*db, 10);

  ASSERT_TRUE(rename_chat_session(*db, b->id, "").ok());
  auto list = get_chat_sessions(*db, "codex");
  EXPECT_EQ((*list)[0].id, b->id);
  EXPECT_EQ((*list)[0].title, "");

  ASSERT_TRUE(delete_chat_session(*db, a->id).ok());
  EXPECT_TRUE(get_chat_messages(*db, a->id)->empty());
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM chat_messages"), 0);
  EXPECT_EQ(get_chat_sessions(*db, "codex")->size(), 1u);
  // Message ids are never handed out again.
  EXPECT_GT(add_chat_message(*db, b->id, "assistant", "x")->id, m->id);

  ASSERT_TRUE(rename_chat_session(*db, "sess_none", "t").ok());
  ASSERT_TRUE(delete_chat_session(*db, "sess_none").ok());
}

TEST(Chat, MessageForUnknownSessionFailsAndStoresNothing) {
  auto db = open_store(make_temp_dir("chat"));
  ASSERT_TRUE(db);
  EXPECT_EQ(add_chat_message(*db, "sess_none", "user", "x").error(),
            "FOREIGN KEY constraint failed");
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM chat_messages"), 0);
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM chat_sessions"), 0);
  EXPECT_TRUE(get_chat_messages(*db, "sess_none")->empty());
}

TEST(Chat, UnreadableRowsFailTheirList) {
  auto db = open_store(make_temp_dir("chat"));
  ASSERT_TRUE(db);
  auto s = create_chat_session(*db, "codex");
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(db->with_lock([&](SQLite::Database& c) {
                  c.exec("UPDATE chat_sessions SET updated_at = 'soon'");
                  SQLite::Statement q(c,
                                      "INSERT INTO chat_messages (session_id, role, content, "
                                      "timestamp) VALUES (?1, 'user', 'x', NULL)");
                  q.bind(1, s->id);
                  q.exec();
                }).ok());
  EXPECT_EQ(get_chat_sessions(*db, "codex").error(),
            "Invalid column type Text at index: 4, name: updated_at");
  EXPECT_EQ(get_chat_messages(*db, s->id).error(),
            "Invalid column type Null at index: 4, name: timestamp");
  // The session the insert made is no longer readable, so creation reports it.
  EXPECT_FALSE(create_chat_session(*db, "codex").ok());
}

// Runs `other` on a thread of its own as soon as the history read starts its
// first statement over the messages, and waits until it is queued for the
// store's lock. Counts the statements that read messages, and notes how many
// had begun when `other` ran its first statement, so a test can tell whether
// `other` ran while the read was still under way.
class ReadInterleave {
 public:
  ReadInterleave(Database& db, std::function<void()> other) : db_(db), other_(std::move(other)) {
    EXPECT_TRUE(db_.with_lock([&](SQLite::Database& c) {
                     sqlite3_trace_v2(c.getHandle(), SQLITE_TRACE_STMT, &ReadInterleave::on_trace,
                                      this);
                   })
                    .ok());
  }
  ~ReadInterleave() {
    wait();
    (void)db_.with_lock(
        [](SQLite::Database& c) { sqlite3_trace_v2(c.getHandle(), 0, nullptr, nullptr); });
  }
  void wait() {
    if (worker_.joinable()) worker_.join();
  }
  int reads() const { return reads_; }
  int reads_before_other() const { return reads_before_other_; }

 private:
  // Runs on the thread that steps the statement, under the store's lock.
  static int on_trace(unsigned, void* self, void* stmt, void*) {
    auto* in = static_cast<ReadInterleave*>(self);
    constexpr std::string_view kRead = "SELECT id, session_id, role, content, timestamp";
    if (in->reads_ > 0 && std::this_thread::get_id() != in->reader_) {
      if (in->reads_before_other_ < 0) in->reads_before_other_ = in->reads_;
      return 0;
    }
    if (!std::string_view(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt))).starts_with(kRead))
      return 0;
    if (in->reads_++ == 0) {
      in->reader_ = std::this_thread::get_id();
      in->worker_ = std::thread(in->other_);
      while (in->db_.waiting() == 0) std::this_thread::yield();
    }
    return 0;
  }

  Database& db_;
  std::function<void()> other_;
  std::thread worker_;
  std::thread::id reader_;
  int reads_ = 0;
  int reads_before_other_ = -1;
};

// A history of answers kept up to 8 MiB each runs to hundreds of MiB. Read
// under one hold of the lock, it kept every other store operation waiting,
// the UI thread's commands among them; now others get the lock between its
// pages, and the answer is still the session as it stood when the read began.
TEST(Chat, ALongHistoryLetsOtherStoreWorkInWhileItIsRead) {
  struct Case {
    const char* name;
    bool deletes;  // else another message is stored meanwhile
  };
  for (const Case& k : {Case{"store", false}, Case{"delete", true}}) {
    SCOPED_TRACE(k.name);
    auto db = open_store(make_temp_dir("chat"));
    ASSERT_TRUE(db);
    auto s = create_chat_session(*db, "codex");
    ASSERT_TRUE(s.ok());
    std::vector<ChatMessage> stored;
    for (char c : std::string("abcd")) {
      auto m = add_chat_message(*db, s->id, "assistant", std::string(size_t{2} << 20, c));
      ASSERT_TRUE(m.ok()) << m.error();
      stored.push_back(*m);
    }
    Result<std::vector<ChatMessage>> read = Err("not read");
    {
      ReadInterleave meanwhile(*db, [&] {
        if (k.deletes)
          EXPECT_TRUE(delete_chat_session(*db, s->id).ok());
        else
          EXPECT_TRUE(add_chat_message(*db, s->id, "user", "later").ok());
      });
      read = get_chat_messages(*db, s->id);
      meanwhile.wait();
      EXPECT_GE(meanwhile.reads_before_other(), 1);
      EXPECT_LT(meanwhile.reads_before_other(), meanwhile.reads())
          << "the other operation waited for the whole read";
    }
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->size(), k.deletes ? 0u : stored.size());
    EXPECT_TRUE(*read == (k.deletes ? std::vector<ChatMessage>{} : stored));
  }
}

}  // namespace
}  // namespace tarnwick
