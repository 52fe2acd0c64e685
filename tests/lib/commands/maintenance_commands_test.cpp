// The maintenance commands through the real dispatcher, with the services'
// addresses and the update settings in a real store.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "db/database.h"
#include "db/db_fixture.h"
#include "db/settings.h"
#include "lib/commands/commands.h"
#include "support/command_harness.h"
#include "support/http_standin.h"
#include "support/sandbox.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using test::HttpStandIn;
using test::RecordedRequest;
using test::StandInReply;

using test::Answer;

// Runs the version check, announcement, session cleanup and installer download commands against a
// loopback HTTP server and a real store. SetUp gives the store to the dispatch context and to the
// app, then stores the server's address as web_base_url. Tests install a handler, call a command
// and compare the JSON text it answers; the update tests also look at the events and operations
// the app recorded and at what is left in the download folder.
class MaintenanceCommands : public ::testing::Test, protected test::CommandHarness {
 protected:
  void SetUp() override {
    db = test::open_store(test::make_temp_dir("maint"));
    ASSERT_TRUE(db);
    register_maintenance_commands(table);
    ctx.db = db.get();
    app->set_database(db.get());
    ASSERT_TRUE(set_setting(*db, "web_base_url", server_.base_url() + "/").ok());
  }

  HttpStandIn server_;
};

TEST_F(MaintenanceCommands, LatestVersionFromTheConfiguredService) {
  server_.set_handler([](const RecordedRequest& r) {
    // Any other target gets a 404, so a request for the wrong page cannot produce a version.
    if (r.target != "/tarnwick-cn/") return StandInReply::text(404, "");
    return StandInReply::text(
        200, "<a href=\"wp-content/downloads/T_2.0.0.zip\">Tarnwick CN v2.0.0</a>", "text/html");
  });
  Answer a = call("check_latest_version");
  ASSERT_TRUE(a.ok) << a.text;
  // The page's link is relative, yet it is joined to the base address and not to the page's own
  // folder: the result has no /tarnwick-cn/ in it. The "v" before 2.0.0 is dropped.
  EXPECT_EQ(a.text, R"({"download_url":")" + server_.base_url() +
                        R"(/wp-content/downloads/T_2.0.0.zip","version":"2.0.0"})");

  ASSERT_TRUE(set_setting(*db, "web_base_url",
                          "http://127.0.0.1:" + std::to_string(test::unused_loopback_port()))
                  .ok());
  a = call("check_latest_version");
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.text.find("error sending request for url"), std::string::npos) << a.text;
}

TEST_F(MaintenanceCommands, AnnouncementNeverFails) {
  server_.set_handler([](const RecordedRequest&) {
    return StandInReply::json(200, R"({"id":3,"title":"维护通知","enabled":true})");
  });
  Answer a = call("get_announcement");
  ASSERT_TRUE(a.ok);
  // The text is compared as it stands, so order counts: the members the service sent come first,
  // in byte order, followed by the absent ones with their defaults. A missing level becomes
  // "info".
  EXPECT_EQ(
      a.text,
      R"({"enabled":true,"id":3,"title":"维护通知","content":"","link":"","external_link":"","level":"info","category":"","start_date":"","end_date":"","updated_at":""})");

  server_.set_handler([](const RecordedRequest&) { return StandInReply::json(500, "{}"); });
  a = call("get_announcement");
  ASSERT_TRUE(a.ok);
  // An empty level tells the fallback for a failed request apart from a record that was received
  // without a level, which gets "info".
  EXPECT_NE(a.text.find(R"("level":"")"), std::string::npos) << a.text;
}

// The call returns to the window's thread at once; the answer follows from a
// worker once the service has answered.
TEST_F(MaintenanceCommands, TheAnnouncementNeverHoldsTheCallingThread) {
  // The promises are held through shared pointers because the work runs on a detached thread: the
  // reply callback keeps the one it sets alive by itself.
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  server_.set_handler([released](const RecordedRequest&) {
    // Bounded, so that a call held by the caller still ends.
    released.wait_for(std::chrono::seconds(10));
    return StandInReply::json(200, R"({"id":8})");
  });
  // Replaces the executor with one that starts a thread for each task, so only work handed to the
  // executor leaves the calling thread.
  ctx.executor = [](std::function<void()> task) { std::thread(std::move(task)).detach(); };
  auto answer = std::make_shared<std::promise<std::string>>();
  auto got = answer->get_future();
  ASSERT_TRUE(
      dispatch("get_announcement", Payload::from_json(json::object()), ctx,
               ReplyChannel([answer](bool, const std::string& text) { answer->set_value(text); })));
  // The handler is still blocked here. Had the request run on this thread, dispatch would have
  // returned only after the handler's ten seconds, with the answer already set.
  EXPECT_NE(got.wait_for(std::chrono::seconds(0)), std::future_status::ready)
      << "answered before dispatch returned: it ran on the calling thread";
  release->set_value();
  // Longer than the handler's own ten-second limit, so a slow release does not end the wait first.
  ASSERT_EQ(got.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_NE(got.get().find(R"("id":8)"), std::string::npos);
}

TEST_F(MaintenanceCommands, CleanupAndEstimateUseTheHomeFolder) {
  const char* home = std::getenv("HOME");
  ASSERT_TRUE(home);
  const fs::path s = fs::path(home) / ".vazor" / "agents" / "cmd" / "sessions";
  fs::create_directories(s);
  std::ofstream(s / "a.lock") << "1234";
  // The estimate has to come before the cleanup, which removes the file it counts.
  Answer est = call("estimate_cleanable_space");
  ASSERT_TRUE(est.ok) << est.text;
  // Zero is refused before anything is deleted, as the lock file still being there shows. Null is
  // accepted further down, so leaving the number open is not the same as zero.
  EXPECT_EQ(call("cleanup_sessions_cache", {{"keepCheckpoints", 0}}).text,
            "\"至少保留 1 个 checkpoint\"");
  EXPECT_TRUE(fs::exists(s / "a.lock"));
  Answer done = call("cleanup_sessions_cache", {{"keepCheckpoints", nullptr}});
  ASSERT_TRUE(done.ok) << done.text;
  // Estimate and cleanup answer the same text for the same folder, so what is shown beforehand is
  // what gets removed.
  EXPECT_EQ(done.text, est.text);
  EXPECT_NE(done.text.find(R"("removed_lock":1)"), std::string::npos) << done.text;
  EXPECT_FALSE(fs::exists(s / "a.lock"));
  // The home folder outlives this test, so the tree is taken away before another one can count it.
  fs::remove_all(fs::path(home) / ".vazor");
}

TEST_F(MaintenanceCommands, UpdateWithoutAKeyIsRefusedAndNamesTheSetting) {
  const fs::path dir = test::make_temp_dir("dl") / "updates";
  ASSERT_TRUE(set_setting(*db, "update_download_dir", dir.string()).ok());
  server_.set_handler([](const RecordedRequest&) { return StandInReply::text(200, "bytes"); });
  Answer a = call("download_and_install", {{"url", server_.base_url() + "/x/setup.exe"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, json("安装程序签名无效: 未配置更新签名公钥，请设置 update_public_key").dump());
  auto events = app->events_named("tarnwick_download_progress");
  // Stops the test here if there are none, because front() and back() need a non-empty list.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().payload.dump(), R"({"progress":0,"status":"starting"})");
  // ojson keeps insertion order, which puts progress before error. The plain json type would sort
  // error first and the texts would differ.
  EXPECT_EQ(events.back().payload.dump(),
            ojson({{"progress", -1}, {"error", json::parse(a.text).get<std::string>()}}).dump());
  // is_empty throws for a path that does not exist, so this also shows that the command created
  // the folder.
  EXPECT_TRUE(fs::is_empty(dir));
  // The installer is never opened when its signature cannot be checked.
  for (const std::string& op : app->operations()) EXPECT_FALSE(op.starts_with("shell_open")) << op;
}

TEST_F(MaintenanceCommands, UpdateFolderWithANulIsRefusedBeforeAnyDownload) {
  const fs::path dir = test::make_temp_dir("dl");
  // The NUL is added as a one-character string because a literal would end at it. Cut there, the
  // path would be the updates folder; with ".." resolved, it would be x next to it. Neither may be
  // used.
  const std::string nul = (dir / "updates").string() + std::string(1, '\0') + "/../x";
  ASSERT_TRUE(set_setting(*db, "update_download_dir", nul).ok());
  Answer a = call("download_and_install", {{"url", server_.base_url() + "/x/setup.exe"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, json("路径无效: 含有空字符").dump());
  EXPECT_EQ(server_.request_count(), 0u);
  // Here dir is the parent, which exists already, so a folder made under either reading of the
  // path would show.
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(MaintenanceCommands, UpdateRefusedAtTheSignatureLeavesNothing) {
  const fs::path dir = test::make_temp_dir("dl") / "updates";
  ASSERT_TRUE(set_setting(*db, "update_download_dir", dir.string()).ok());
  // Any valid key: the stand-in has no signature for the file.
  ASSERT_TRUE(
      set_setting(*db, "update_public_key", "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=").ok());
  // The installer is served and everything else is 404, so the failure comes from the request for
  // the signature.
  server_.set_handler([](const RecordedRequest& r) {
    if (r.target == "/x/setup.exe") return StandInReply::text(200, "#!/bin/sh\nexit 0\n");
    return StandInReply::text(404, "<html>404</html>", "text/html");
  });
  Answer a = call("download_and_install", {{"url", server_.base_url() + "/x/setup.exe"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "\"安装程序签名无效: 无法下载签名文件: 404 Not Found\"");
  // The installer could be fetched, so this shows that it is not left behind once the signature is
  // missing.
  EXPECT_TRUE(fs::is_empty(dir));
  EXPECT_EQ(app->events_named("tarnwick_download_progress").back().payload["progress"], -1);
}

}  // namespace
}  // namespace tarnwick
