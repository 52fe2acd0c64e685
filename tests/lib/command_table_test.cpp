// Every registered command row must match the command-table fixture: name,
// mode, parameter keys, types, optionality and order, and the error a call with
// no arguments gets. Rows not registered yet are reported, not failed.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <stdexcept>

#include "lib/dispatch_decode.h"
#include "lib/dispatcher.h"
#include "support/recording_app.h"

namespace tarnwick {
namespace {

json load_fixture() {
  std::ifstream in(std::string(TARNWICK_SOURCE_DIR) + "/tests/lib/command_table.json");
  EXPECT_TRUE(in.good()) << "command_table.json not readable";
  return json::parse(in);
}

std::string mode_word(Mode m) {
  switch (m) {
    case Mode::Sync:
      return "sync";
    case Mode::Async:
      return "async";
    case Mode::Spawn:
      return "spawn";
  }
  return "?";
}

std::string type_word(ParamType t) {
  switch (t) {
    case ParamType::Text:
      return "text";
    case ParamType::Path:
      return "path";
    case ParamType::Bool:
      return "bool";
    case ParamType::I32:
      return "i32";
    case ParamType::I64:
      return "i64";
    case ParamType::U16:
      return "u16";
    case ParamType::U32:
      return "u32";
    case ParamType::U64:
      return "u64";
    case ParamType::Size:
      return "size";
    case ParamType::F64:
      return "f64";
    case ParamType::TextMap:
      return "text_map";
    case ParamType::TextBoolList:
      return "text_bool_list";
    case ParamType::Any:
      return "any";
    case ParamType::SkillInfo:
      return "skill_info";
    case ParamType::Db:
      return "db";
    case ParamType::State:
      return "state";
    case ParamType::App:
      return "app";
  }
  return "?";
}

bool injected(const std::string& type) { return type == "db" || type == "state" || type == "app"; }

TEST(CommandTableFixture, IsWellFormed) {
  json fixture = load_fixture();
  std::set<std::string> names;
  std::map<std::string, int> modes;
  const std::set<std::string> types = {
      "text", "path",     "bool",           "i32", "i64",        "u16", "u32",   "u64", "size",
      "f64",  "text_map", "text_bool_list", "any", "skill_info", "db",  "state", "app"};
  for (const json& row : fixture) {
    std::string name = row.at("name");
    EXPECT_TRUE(names.insert(name).second) << "duplicate " << name;
    std::string mode = row.at("mode");
    ++modes[mode];
    std::set<std::string> keys;
    for (const json& p : row.at("params")) {
      std::string type = p.at("type");
      EXPECT_TRUE(types.count(type)) << name << ": " << type;
      EXPECT_TRUE(keys.insert(p.at("key").get<std::string>()).second) << name;
      if (injected(type)) {
        EXPECT_EQ(p.at("key"), type) << name;
        EXPECT_FALSE(p.at("optional").get<bool>()) << name;
      }
      // A spawn handler starts its task before anything could be decoded.
      EXPECT_NE(mode, "spawn") << name << " has a parameter";
    }
  }
  // The 129 commands of the table, submit_feedback, which keeps the feedback
  // account out of the page, and set_provider_base_url, through which an edited
  // address leaves the rest of its provider's row alone.
  EXPECT_EQ(names.size(), 131u);
  EXPECT_TRUE(names.count("submit_feedback"));
  EXPECT_TRUE(names.count("set_provider_base_url"));
  // set_setting is asynchronous: a guarded key waits for the user's answer;
  // parse_binary_file too: a document may take its extractor's time limit.
  // get_announcement too: its service may take its whole time limit.
  // get_chat_messages too: a session's history may run to hundreds of MiB.
  EXPECT_EQ(modes["sync"], 96);
  EXPECT_EQ(modes["async"], 32);
  EXPECT_EQ(modes["spawn"], 3);
}

TEST(CommandTable, RefusesASecondRowOfANameAndKeepsTheFirst) {
  CommandTable table;
  table.add({"probe", Mode::Sync, {}, [](const Args&) -> Reply { return ojson(1); }});
  EXPECT_THROW(
      table.add(
          {"probe", Mode::Async, {text("id")}, [](const Args&) -> Reply { return ojson(2); }}),
      std::logic_error);
  ASSERT_NE(table.find("probe"), nullptr);
  EXPECT_EQ(table.find("probe")->mode, Mode::Sync);
  EXPECT_TRUE(table.find("probe")->params.empty());
  EXPECT_EQ(table.rows().size(), 1u);
}

// Every row of the program goes through add, so a name registered by two
// files stops this before it stops the program at start-up.
TEST(CommandTable, EveryCommandOfTheProgramHasOneRow) {
  CommandTable table;
  EXPECT_NO_THROW(register_all_commands(table));
}

TEST(CommandTable, RegisteredRowsMatchTheFixture) {
  json fixture = load_fixture();
  std::map<std::string, json> by_name;
  for (const json& row : fixture) by_name[row.at("name")] = row;

  CommandTable table;
  register_all_commands(table);

  int db_tag = 0, state_tag = 0;
  DispatchContext ctx;
  ctx.table = &table;
  ctx.db = reinterpret_cast<Database*>(&db_tag);  // decoding only stores the pointer
  ctx.state = reinterpret_cast<GatewayState*>(&state_tag);
  ctx.app = std::make_shared<test::RecordingApp>();

  int registered = 0;
  for (const CommandRow* row : table.rows()) {
    SCOPED_TRACE(row->name);
    auto it = by_name.find(row->name);
    if (it == by_name.end()) {
      ADD_FAILURE() << "registered command not in the table: " << row->name;
      continue;
    }
    ++registered;
    const json& want = it->second;
    EXPECT_EQ(mode_word(row->mode), want.at("mode"));
    EXPECT_TRUE(static_cast<bool>(row->op)) << "no operation";

    json got_params = json::array();
    for (const ParamSpec& p : row->params)
      got_params.push_back({{"key", p.key}, {"type", type_word(p.type)}, {"optional", p.optional}});
    EXPECT_EQ(got_params, want.at("params"));

    std::string first_required;
    for (const json& p : want.at("params")) {
      if (!injected(p.at("type")) && !p.at("optional").get<bool>()) {
        first_required = p.at("key");
        break;
      }
    }
    Result<Args> decoded = decode_args(*row, Payload::from_json(json::object()), ctx);
    if (first_required.empty()) {
      EXPECT_TRUE(decoded.ok()) << decoded.error();
    } else {
      ASSERT_FALSE(decoded.ok());
      EXPECT_EQ(decoded.error(), "invalid args `" + first_required + "` for command `" + row->name +
                                     "`: command " + row->name + " missing required key " +
                                     first_required);
    }
  }
  std::cout << "registered " << registered << " of " << fixture.size() << " commands" << std::endl;
  RecordProperty("registered", registered);
}

}  // namespace
}  // namespace tarnwick
