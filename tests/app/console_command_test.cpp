// Setting a value from the console, before any window or running copy is involved.
#include "app/console_command.h"

#include <gtest/gtest.h>

#include <sstream>

#include "db/database.h"
#include "db/settings.h"
#include "platform/paths.h"

namespace tarnwick {
namespace {

struct Outcome {
  std::optional<int> code;
  std::string out, err;
};

Outcome run(std::vector<std::string> args) {
  args.insert(args.begin(), "tarnwick");
  std::ostringstream out, err;
  Outcome o;
  o.code = run_console_command(args, out, err);
  o.out = out.str();
  o.err = err.str();
  return o;
}

std::optional<std::string> stored(const std::string& key) {
  auto db = Database::init(*app_data_dir());
  EXPECT_TRUE(db.ok()) << db.error();
  auto v = get_setting(**db, key);
  EXPECT_TRUE(v.ok());
  return *v;
}

TEST(ConsoleCommand, SetSettingWritesTheStoreAndKeepsTheValueOffTheConsole) {
  // A credential the page may not set: the console may.
  Outcome o = run({"--set-setting", "skills_upload_password=pa=ss word"});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, "skills_upload_password 已保存\n");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(stored("skills_upload_password"), "pa=ss word");

  o = run({"--set-setting", "web_base_url="});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(stored("web_base_url"), "");
}

TEST(ConsoleCommand, OtherCommandLinesStartTheProgramAndBadFormsAreRefused) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"tarnwick://install?slug=x"}, {"--other"}, {"web_base_url=x"}}) {
    EXPECT_EQ(run(args).code, std::nullopt) << (args.empty() ? "" : args[0]);
  }
  for (const auto& args : std::vector<std::vector<std::string>>{{"--set-setting"},
                                                                {"--set-setting", "novalue"},
                                                                {"--set-setting", "=v"},
                                                                {"--set-setting", "a=1", "b=2"}}) {
    Outcome o = run(args);
    EXPECT_EQ(o.code, 2) << args.back();
    EXPECT_EQ(o.err, "用法: tarnwick --set-setting KEY=VALUE\n");
    EXPECT_EQ(o.out, "");
  }
}

}  // namespace
}  // namespace tarnwick
