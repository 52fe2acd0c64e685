// The market rows through the real dispatcher on a real store, with the
// services' addresses set as settings pointing at loopback stand-ins.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/deep_link.h"
#include "db/database.h"
#include "db/db_fixture.h"
#include "db/settings.h"
#include "lib/commands/commands.h"
#include "support/command_harness.h"
#include "support/eventually.h"
#include "support/http_standin.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using test::HttpStandIn;
using test::RecordedRequest;
using test::StandInReply;

using test::Answer;

// Exercises skill search, the index, installs, the list upload and install links against two
// loopback servers, one for the web site and one for the search service. SetUp stores their
// addresses as settings, and tests change those settings between calls to show that they are read
// anew. Commands answer directly, while links first ask for confirmation and then report through a
// toast event, so link tests set or give the answer and wait for the toast. Request counts on the
// servers show what was, or was not, contacted.
class MarketCommands : public ::testing::Test, protected test::CommandHarness {
 protected:
  void SetUp() override {
    db = test::open_store(test::make_temp_dir("cmd"));
    ASSERT_TRUE(db);
    register_market_commands(table);
    register_setting_commands(table);
    ctx.db = db.get();
    app->set_database(db.get());
    // Slashes at the end of a stored address are dropped.
    set("web_base_url", web_.base_url() + "/");
    set("skills_search_base_url", search_.base_url() + "//");
  }
  // The installer is set through a free function and so is not one of the fixture's members.
  // Clearing it keeps one test's installer from reaching the next.
  void TearDown() override { set_skill_link_installer(nullptr); }
  // A failed ASSERT returns from this helper only; the calling test goes on.
  void set(const std::string& k, const std::string& v) { ASSERT_TRUE(set_setting(*db, k, v)); }

  HttpStandIn web_;
  HttpStandIn search_;
};

TEST_F(MarketCommands, ServiceAddressesComeFromSettingsEvenWithoutAnInjectedStore) {
  web_.set_handler([](const RecordedRequest&) { return StandInReply::text(404, "no"); });
  // A 404 still counts as OK: the ping reports that the service replied and with which status, not
  // that the index is there.
  EXPECT_EQ(call("ping_brenmoor", json::object()).text, R"("OK: 404 Not Found")");
  ASSERT_EQ(web_.request_count(), 1u);
  EXPECT_EQ(web_.requests()[0].target, "/wp-content/downloads/skills.json");

  // The folder is empty, so an installed skill is recognised by its folder name alone.
  fs::create_directories(fs::path(app->app_data_dir()) / "skills" / "one");
  Answer status = call("get_brenmoor_status", json::object());
  ASSERT_TRUE(status.ok) << status.text;
  EXPECT_EQ(status.text,
            R"({"api_reachable":false,"cli_available":false,"installed_skills":["one"]})");
}

TEST_F(MarketCommands, SearchAndIndexRowsAnswerCompactRecords) {
  search_.set_handler([](const RecordedRequest&) {
    return StandInReply::json(200, R"({"results":[{"slug":"s","name":"S","source":"x"}]})");
  });
  Answer found = call("search_skills", {{"query", "pdf tools"}, {"limit", nullptr}});
  ASSERT_TRUE(found.ok) << found.text;
  // Fields the service leaves out become empty strings, and its unknown "source" is dropped. The
  // download address is built from the search service's base and the slug, which makes the record
  // downloadable.
  EXPECT_EQ(found.text, R"([{"slug":"s","name":"S","description":"","category":"","author":"",)"
                        R"("version":"","download_url":")" +
                            search_.base_url() +
                            R"(/api/v1/download?slug=s","downloadable":true}])");
  // A null limit becomes 20, and the space in the query is sent as %20.
  EXPECT_EQ(search_.requests()[0].target, "/api/v1/search?q=pdf%20tools&limit=20");
  EXPECT_FALSE(call("search_skills", {{"query", "x"}, {"limit", -1}}).ok);

  web_.set_handler([](const RecordedRequest&) {
    return StandInReply::json(200, R"({"total":1,"skills":[{"slug":"a","name":"A"}]})");
  });
  // Records from the index get no download address made up for them: without one they stay empty
  // and not downloadable.
  EXPECT_EQ(call("get_skills_index", json::object()).text,
            R"([{"slug":"a","name":"A","description":"","category":"","author":"","version":"",)"
            R"("download_url":"","downloadable":false}])");
  Answer bad = call("add_skill_to_index", {{"skill", {{"name", "no slug"}}}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.text,
            R"("invalid args `skill` for command `add_skill_to_index`: missing field `slug`")");
  // A record may also be given as an array in field order. Slug and name are enough and the other
  // six fields take defaults, while the single element below is refused because the name is
  // missing.
  Answer added = call("add_skill_to_index", {{"skill", json::array({"b", "B"})}});
  ASSERT_TRUE(added.ok) << added.text;
  EXPECT_EQ(call("add_skill_to_index", {{"skill", json::array({"b"})}}).text,
            R"("invalid args `skill` for command `add_skill_to_index`: invalid length 1, )"
            R"(expected struct SkillInfo with 8 elements")");
  // The accepted add writes the edited list to the app's data folder, where the upload later looks
  // for it.
  EXPECT_TRUE(fs::exists(fs::path(app->app_data_dir()) / "skills_upload.json"));
  EXPECT_EQ(call("remove_skill_from_index", {{"slug", "zz"}}).text, R"("未找到技能 'zz'")");
}

TEST_F(MarketCommands, ServicesStillAtTheirPlaceholderAreNotContacted) {
  register_maintenance_commands(table);
  struct Case {
    const char* command;
    json args;
    const char* error;   // empty: answers without failing
    const char* answer;  // what it answers then, when that matters
  };
  const char* search = "技能市场服务未配置：请设置 skills_search_base_url";
  const char* web = "技能市场服务未配置：请设置 web_base_url";
  const std::vector<Case> cases = {
      {"search_skills", {{"query", "pdf"}}, search, ""},
      {"get_skills_index", json::object(), web, ""},
      {"check_latest_version", json::object(), "更新服务未配置：请设置 web_base_url", ""},
      {"get_announcement", json::object(), "", ""},
      {"install_skill", {{"slug", "x"}}, search, ""},
      {"install_skill_from_market",
       {{"slug", "x"}, {"name", "X"}, {"downloadUrl", ""}},
       search,
       ""},
      {"add_skill_to_index", {{"skill", json::array({"b", "B"})}}, web, ""},
      {"remove_skill_from_index", {{"slug", "b"}}, web, ""},
      // These two never fail: the first says what is missing in its own form.
      {"ping_brenmoor", json::object(), "", "\"FAIL: 技能市场服务未配置：请设置 web_base_url\""},
      {"get_brenmoor_status", json::object(), "",
       R"({"api_reachable":false,"cli_available":false,"installed_skills":[]})"},
  };
  // Adding to the index would create this file, so its absence at the end shows that the refused
  // add wrote nothing.
  const fs::path edit_list = fs::path(app->app_data_dir()) / "skills_upload.json";
  // Unset, and set to the placeholder itself, both count as not set up.
  for (const char* stored : {"", "https://www.tarnwick.example"}) {
    set("web_base_url", stored);
    set("skills_search_base_url", *stored ? "https://skills.tarnwick.example/" : "");
    // Both expected texts are tested by their first character: an empty error means the row must
    // succeed, and an empty answer means its text is not compared.
    for (const auto& c : cases) {
      Answer a = call(c.command, c.args);
      EXPECT_EQ(a.ok, !*c.error) << c.command << ": " << a.text;
      if (*c.error) {
        EXPECT_EQ(a.text, json(c.error).dump()) << c.command;
      }
      if (*c.answer) {
        EXPECT_EQ(a.text, c.answer) << c.command;
      }
    }
  }
  EXPECT_EQ(web_.request_count() + search_.request_count(), 0u);
  EXPECT_FALSE(fs::exists(edit_list));

  // A confirmed link is refused the same way, and its toast says so.
  app->set_confirmation_answer(true);
  // The web address is reported although both are unset, because a link asks the web site for the
  // skill's record before it turns to the search service.
  handle_deep_link(app, "tarnwick://install?slug=pdf-tools", skill_link_installer(), Executor());
  ASSERT_TRUE(app->wait_for_event("tarnwick-toast"));
  EXPECT_EQ(app->events_named("tarnwick-toast")[0].payload.dump(),
            ojson({{"message", std::string("安装失败: ") + web}, {"success", false}}).dump());
  // With the maker's service set up, the fall-back to the search service is
  // what is missing.
  set("web_base_url", web_.base_url());
  web_.set_handler([](const RecordedRequest&) { return StandInReply::text(404, "none"); });
  handle_deep_link(app, "tarnwick://install?slug=pdf-tools", skill_link_installer(), Executor());
  // The argument 2 waits for the second toast; the first one is already recorded and would satisfy
  // a plain wait.
  ASSERT_TRUE(app->wait_for_event("tarnwick-toast", 2));
  EXPECT_EQ(app->events_named("tarnwick-toast")[1].payload["message"],
            std::string("安装失败: ") + search);
  EXPECT_EQ(web_.request_count(), 1u);
}

TEST_F(MarketCommands, EveryRowTakingASkillRecordNamesTheRecordWhenRefusingIt) {
  // The table holds every command, not just the market ones, and the rows to test are found by
  // parameter type. A new command that takes a skill record is therefore covered without a change
  // here.
  CommandTable all;
  register_all_commands(all);
  ctx.table = &all;
  std::vector<std::pair<std::string, std::string>> taking;  // command, key
  for (const CommandRow* row : all.rows()) {
    for (const ParamSpec& p : row->params) {
      if (p.type == ParamType::SkillInfo) taking.emplace_back(row->name, p.key);
    }
  }
  // Guards the loops below, which would pass without checking anything if no row matched.
  ASSERT_FALSE(taking.empty());
  // Three values of the wrong type, then arrays on both sides of the allowed length: one element
  // lacks the required name, and nine are more than the record's eight fields.
  const std::vector<std::pair<json, std::string>> cases = {
      {nullptr, "invalid type: null, expected struct SkillInfo"},
      {"pdf", "invalid type: string \"pdf\", expected struct SkillInfo"},
      {5, "invalid type: integer `5`, expected struct SkillInfo"},
      {json::array({"only-slug"}), "invalid length 1, expected struct SkillInfo with 8 elements"},
      {json::array({"s", "n", "d", "c", "a", "v", "u", true, "extra"}),
       "invalid length 9, expected fewer elements in array"},
  };
  for (const auto& [command, key] : taking) {
    for (const auto& [value, want] : cases) {
      SCOPED_TRACE(command + " " + value.dump());
      Answer a = call(command, {{key, value}});
      EXPECT_FALSE(a.ok);
      // The expected text goes through dump() so that quotes inside it, as around pdf, are escaped
      // the way the answer has them.
      EXPECT_EQ(a.text,
                json("invalid args `" + key + "` for command `" + command + "`: " + want).dump());
    }
  }
  EXPECT_FALSE(fs::exists(fs::path(app->app_data_dir()) / "skills_upload.json"))
      << "no refused record reaches an operation";
}

TEST_F(MarketCommands, InstallRowsReachTheDownloadService) {
  search_.set_handler([](const RecordedRequest&) { return StandInReply::text(404, "none"); });
  Answer a = call("install_skill", {{"slug", "x y"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, R"("下载失败: HTTP 404 Not Found")");
  // The slug is escaped before it goes into the query, so its space arrives as %20.
  EXPECT_EQ(search_.requests().back().target, "/api/v1/download?slug=x%20y");

  // The download address points at the running search server, so a request made despite the bad
  // slug would raise the count from 1 to 2.
  Answer m = call("install_skill_from_market",
                  {{"slug", "../x"}, {"name", "n"}, {"downloadUrl", search_.base_url()}});
  EXPECT_FALSE(m.ok);
  EXPECT_EQ(search_.request_count(), 1u) << "a slug that is a path is refused before any request";

  // A package name with shell characters is refused instead of being passed on to npm.
  Answer n =
      call("install_skill_via_npm", {{"packageName", "x; rm -rf ~"}, {"slug", "x"}, {"name", "n"}});
  EXPECT_FALSE(n.ok);
}

TEST_F(MarketCommands, TheUploadIsRefusedUntilEverySettingIsThere) {
  const fs::path list = fs::path(app->app_data_dir()) / "skills_upload.json";
  // The list is looked for before the settings: none of them is stored yet, but the missing file
  // is what gets reported.
  EXPECT_EQ(call("upload_skills_json", json::object()).text,
            R"("未找到 skills_upload.json，请先添加/删除技能")");
  std::ofstream(list) << "{}";
  const std::vector<std::pair<std::string, std::string>> settings = {
      {"skills_upload_host", "127.0.0.1"},     {"skills_upload_user", "u"},
      {"skills_upload_password", "secret-pw"}, {"skills_upload_remote_path", "/srv/skills.json"},
      {"skills_upload_host_key", ""},
  };
  // Each round calls first and stores afterwards, so the error must name the first setting still
  // missing, in this order. The host key has an empty value and is never stored.
  for (const auto& [key, value] : settings) {
    Answer a = call("upload_skills_json", json::object());
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "\"上传设置不完整: 请先设置 " + key + "\"");
    if (!value.empty()) set(key, value);
  }
  set("skills_upload_port", "x");
  // The host key is still missing at this point, so a port that is not a number is reported ahead
  // of it.
  EXPECT_EQ(call("upload_skills_json", json::object()).text,
            R"("上传设置无效: skills_upload_port = x")");
  // A refused upload keeps the list, so the edits are still there for the next try.
  EXPECT_TRUE(fs::exists(list));
  // The page can write the credentials but never read them back.
  EXPECT_EQ(call("get_setting", {{"key", "skills_upload_password"}}).text, "null");
  EXPECT_EQ(call("get_setting", {{"key", "skills_upload_user"}}).text, "null");
}

TEST_F(MarketCommands, AConfirmedLinkInstallsAndToastsTheOutcome) {
  web_.set_handler([](const RecordedRequest&) { return StandInReply::text(404, "none"); });
  search_.set_handler([](const RecordedRequest&) { return StandInReply::text(404, "none"); });
  app->set_confirmation_answer(true);
  // The extra ref parameter does not get in the way: only the slug shows up in the requests and in
  // the message.
  handle_deep_link(app, "tarnwick://install?slug=pdf-tools&ref=web", skill_link_installer(),
                   Executor());
  ASSERT_TRUE(app->wait_for_event("tarnwick-toast"));
  auto toasts = app->events_named("tarnwick-toast");
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].payload["success"], false);
  const std::string url = search_.base_url() + "/api/v1/download?slug=pdf-tools";
  // The web site has no record, so the install falls back to the search service. The message
  // carries that download's address and status, and adds that the command-line tool was not found
  // either.
  EXPECT_EQ(toasts[0].payload["message"], "安装失败: 下载失败: 下载失败 (" + url +
                                              "): HTTP 404 Not Found (且未找到 brenmoor "
                                              "CLI，无法自动安装)");
  ASSERT_EQ(web_.request_count(), 1u);
  EXPECT_EQ(web_.requests()[0].target, "/wp-json/qelm/v1/skills/pdf-tools");

  // Declined: nothing is asked of any service.
  app->set_confirmation_answer(false);
  handle_deep_link(app, "tarnwick://install?slug=other", skill_link_installer(), Executor());
  // Both counts stay where the confirmed link left them: declining makes no request and shows no
  // toast.
  EXPECT_EQ(web_.request_count(), 1u);
  EXPECT_EQ(app->events_named("tarnwick-toast").size(), 1u);
}

TEST_F(MarketCommands, ALinkAsksAgainBeforeUsingWhatTheRecordNames) {
  // A third server stands for the host the record names, so a download from it can be told apart
  // from the lookup of the record.
  HttpStandIn files;
  web_.set_handler([&files](const RecordedRequest&) {
    return StandInReply::json(200, R"({"slug":"s","name":"S","download_url":")" + files.base_url() +
                                       R"(/s.zip","npm_package":"left-pad"})");
  });
  // With no preset answer the question stays open until answer_confirmation is called, which lets
  // the test look at the state in between.
  app->set_confirmation_answer(std::nullopt);
  handle_deep_link(app, "tarnwick://install?slug=s", skill_link_installer(), Executor());
  EXPECT_EQ(web_.request_count(), 0u) << "nothing is fetched before the first answer";
  app->answer_confirmation(true);

  // Confirmations are picked out of the app's recorded operations by their prefix, in the order
  // they were asked.
  auto questions = [&] {
    std::vector<std::string> q;
    for (const std::string& op : app->operations())
      if (op.starts_with("confirm ")) q.push_back(op);
    return q;
  };
  // The second question can only follow once the record has been fetched, so the test polls for it
  // instead of expecting it at once.
  ASSERT_TRUE(test::eventually([&] { return questions().size() == 2; }));
  const std::string second = questions()[1];
  const std::string host = files.base_url().substr(std::string("http://").size());
  EXPECT_NE(second.find("npm 包: left-pad（将运行 npm install -g left-pad）"), std::string::npos)
      << second;
  EXPECT_NE(second.find("下载主机: " + host), std::string::npos) << second;
  EXPECT_EQ(files.request_count(), 0u) << "nothing the record names is fetched before the answer";

  app->answer_confirmation(false);
  ASSERT_TRUE(app->wait_for_event("tarnwick-toast"));
  // The toast names the host without its port, unlike the question, together with the npm package
  // that was turned down.
  EXPECT_EQ(app->events_named("tarnwick-toast")[0].payload["message"],
            "安装失败: 用户取消了安装（来源: 下载主机 127.0.0.1，npm 包 left-pad）");
  // A refusal ends the install: it does not fall back to the search service the way a missing
  // record does.
  EXPECT_EQ(files.request_count() + search_.request_count(), 0u);
  EXPECT_FALSE(fs::exists(fs::path(app->app_data_dir()) / "skills" / "s"));
}

}  // namespace
}  // namespace tarnwick
