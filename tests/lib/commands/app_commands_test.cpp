// The application's own rows through the dispatcher: exiting and handing a
// link to the desktop's opener.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "lib/dispatcher.h"
#include "support/command_harness.h"

namespace fs = std::filesystem;

namespace tarnwick {
namespace {

using test::Answer;

// The command table is built on the first call and shared by the tests after it, while the context
// is new each time. Only the table and the app are set in that context, so this helper suits rows
// that need neither the database nor the state.
Answer call(const std::string& name, json payload, std::shared_ptr<test::RecordingApp> app) {
  static CommandTable table = [] {
    CommandTable t;
    register_all_commands(t);
    return t;
  }();
  DispatchContext ctx;
  ctx.table = &table;
  ctx.app = std::move(app);
  return test::call(ctx, name, std::move(payload));
}

// The payload's own "app" key holds a plain string, yet the exit code lands in the recording app
// from the context: an injected parameter is not taken from the caller.
TEST(AppCommands, ExitAppPrintsOneLineRepliesNullAndExitsZero) {
  auto app = std::make_shared<test::RecordingApp>();
  testing::internal::CaptureStderr();
  Answer a = call("exit_app", json::object({{"app", "ignored"}}), app);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[exit_app] invoked, calling app.exit(0)\n");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.text, "null");
  EXPECT_EQ(app->exit_codes(), std::vector<int>{0});
}

TEST(AppCommands, OpenUrlPassesOnlyWebAndMailLinksToTheOpener) {
  auto app = std::make_shared<test::RecordingApp>();
  Answer missing = call("open_url", json::object(), app);
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.text,
            "\"invalid args `url` for command `open_url`: command open_url missing required key "
            "url\"");
  // An opener that notes what it was handed and fails like xdg-open.
  const fs::path bin = test::make_temp_dir("opener");
  const fs::path log = bin / "opened.txt";
  {
    std::ofstream s(bin / "xdg-open");
    // The script appends its first argument to the log before it looks at the address, so a link
    // that fails is logged too. The log's path stands inside single quotes and must not contain
    // one.
    s << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log.string() << "'\n"
      << "case \"$1\" in http://fail*) echo 'no browser' >&2; exit 3;; esac\nexit 0\n";
  }
  // Without the execute bit the search through PATH would pass over this file.
  fs::permissions(bin / "xdg-open", fs::perms(0755));
  // Copied into a string because setenv may invalidate the pointer getenv returned. The script's
  // folder goes first in PATH, ahead of a real xdg-open.
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);

  // "http:relative" has an allowed scheme but no "//" after it, and is refused like the rest.
  for (const char* refused : {"file:///etc/hostname", "/etc/hostname", "--help", "javascript:1",
                              "ssh://host", "FILE:///etc", "http:relative", ""}) {
    Answer r = call("open_url", {{"url", refused}}, app);
    EXPECT_FALSE(r.ok) << refused;
    EXPECT_EQ(r.text, "\"only http, https and mailto links can be opened\"") << refused;
  }
  // The upper-case scheme is accepted, and the log below shows it handed on unchanged.
  for (const char* allowed : {"https://example.org/a?b=1", "HTTP://example.org", "mailto:a@b.c"}) {
    Answer r = call("open_url", {{"url", allowed}}, app);
    EXPECT_TRUE(r.ok) << allowed << " " << r.text;
  }
  Answer failed = call("open_url", {{"url", "http://fail.example"}}, app);
  EXPECT_FALSE(failed.ok);
  EXPECT_NE(failed.text.find("no browser"), std::string::npos) << failed.text;
  ::setenv("PATH", old_path.c_str(), 1);

  // Four lines in call order: the three allowed links and the failing one. A refused link that
  // still reached the opener would add a line here.
  std::ifstream in(log);
  std::string opened((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(opened,
            "https://example.org/a?b=1\nHTTP://example.org\nmailto:a@b.c\nhttp://fail.example\n");
}

}  // namespace
}  // namespace tarnwick
