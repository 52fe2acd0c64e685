#pragma once
// Drives command rows the way the page does: a name and a JSON payload through
// the real dispatcher, on a table holding the rows under test, with a recording
// window and, where the rows need one, a real store in a fresh folder.
// Header-only, so that only the suites that include it link the dispatcher.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "db/database.h"
#include "lib/dispatcher.h"
#include "support/recording_app.h"
#include "support/sandbox.h"

namespace tarnwick::test {

// One reply: `text` is the wire text of the answer or of the failure, `value`
// the same parsed (discarded when the text is not JSON).
struct Answer {
  bool answered = false;
  bool ok = false;
  std::string text;
  json value;
};

// Sends one command and waits for its reply: a synchronous row answers inside
// dispatch, an asynchronous one on whatever thread the context's executor runs
// it. Fails the test when the name matches no row or no reply comes in time.
inline Answer call(const DispatchContext& ctx, std::string_view name, json args = json::object(),
                   std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  bool matched = dispatch(name, Payload::from_json(std::move(args)), ctx,
                          ReplyChannel([promise](bool ok, const std::string& text) {
                            promise->set_value({true, ok, text, json::parse(text, nullptr, false)});
                          }));
  EXPECT_TRUE(matched) << name;
  if (future.wait_for(timeout) != std::future_status::ready) {
    ADD_FAILURE() << "no reply to " << name;
    return {};
  }
  return future.get();
}

// The table, context and window one fixture's tests share. Rows are added by
// the fixture (`register_<area>_commands(table)`); the context already points
// at the table and the window.
class CommandHarness {
 public:
  CommandHarness() {
    ctx.table = &table;
    ctx.app = app;
  }

  // Opens a real store in a fresh folder and hands it to the context and the
  // window; the folder is the window's application data folder too.
  Database& use_store(const std::string& tag = "appdata") {
    app_dir = make_temp_dir(tag);
    auto opened = Database::init(app_dir);
    EXPECT_TRUE(opened.ok()) << opened.error();
    if (!opened.ok()) throw std::runtime_error(opened.error());
    db = std::move(*opened);
    ctx.db = db.get();
    app->set_database(db.get());
    app->set_app_data_dir(app_dir.string());
    return *db;
  }

  Answer call(std::string_view name, json args = json::object()) const {
    return test::call(ctx, name, std::move(args));
  }

  CommandTable table;
  std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
  DispatchContext ctx;
  std::unique_ptr<Database> db;
  std::filesystem::path app_dir;
};

}  // namespace tarnwick::test
