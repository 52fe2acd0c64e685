// Objects that an operation builds key by key reach the page with their members
// in ascending byte order of the names, at every depth; records keep their own
// field order and are not in this table.
#include <gtest/gtest.h>

#include "db/database.h"
#include "db/db_fixture.h"
#include "db/skill_log.h"
#include "gateway/gateway_state.h"
#include "lib/commands/commands.h"
#include "support/command_harness.h"

namespace tarnwick {
namespace {

// The first object found whose members are out of order, as "a, b" (the pair),
// or "" when every object is in order.
std::string first_unsorted(const ojson& v) {
  if (v.is_object()) {
    const std::string* prev = nullptr;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (prev && !(*prev < it.key())) return *prev + ", " + it.key();
      prev = &it.key();
      if (auto inner = first_unsorted(it.value()); !inner.empty()) return inner;
    }
  } else if (v.is_array()) {
    for (const auto& e : v)
      if (auto inner = first_unsorted(e); !inner.empty()) return inner;
  }
  return "";
}

TEST(ReplyKeyOrder, ObjectsBuiltKeyByKeyAreSortedByName) {
  auto db = test::open_store(test::make_temp_dir("order"));
  ASSERT_TRUE(db);
  ASSERT_TRUE(insert_skill_invoke(*db, "codex", "web-search", "Web search", 5).ok());
  auto state = new_gateway_state();
  auto app = std::make_shared<test::RecordingApp>();
  app->set_database(db.get());
  app->set_window_exists("main", true);
  app->set_window_rect("main", WindowRect{10, 20, 960, 540});

  CommandTable table;
  register_all_commands(table);
  DispatchContext ctx;
  ctx.table = &table;
  ctx.db = db.get();
  ctx.state = state.get();
  ctx.app = app;

  struct Case {
    const char* command;
    const char* args;
  };
  const Case cases[] = {
      {"get_main_window_rect", "{}"},
      {"local_gateway_status", "{}"},
      {"import_all_configs", R"({"data":{"providers":[],"tool_configs":[]},"merge":true})"},
      {"get_recent_skill_invokes", R"({"limit":5})"},
  };
  for (const auto& c : cases) {
    test::Answer a = test::call(ctx, c.command, json::parse(c.args));
    const std::string& text = a.text;
    ASSERT_TRUE(a.answered && a.ok) << c.command << ": " << text;
    ojson v = ojson::parse(text);
    EXPECT_TRUE(v.is_object() || (v.is_array() && !v.empty())) << c.command << ": " << text;
    EXPECT_EQ(first_unsorted(v), "") << c.command << ": " << text;
  }
}

}  // namespace
}  // namespace tarnwick
