// The skill rows through the real dispatcher, with the recording window handle.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>

#include "db/db_fixture.h"
#include "lib/commands/commands.h"
#include "skills/skill_fixture.h"
#include "support/command_harness.h"
#include "support/path_swapper.h"
#include "support/special_files.h"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;

// Calls the skill commands by name through a command table and compares their replies, mostly as
// raw JSON text, so key order and quoting count. SetUp gives each test a store and an application
// data folder, and creates the folder under the sandbox home where archives are written. A test
// builds its archive there, passes the path as an argument, and then checks the reply, the skills
// on disk or the events recorded by the window handle. The context and the window handle must be
// wired to the same store before the first call.
class SkillCommands : public ::testing::Test, protected CommandHarness {
 protected:
  void SetUp() override {
    db = open_store(make_temp_dir("db"));
    ASSERT_TRUE(db);
    register_skill_commands(table);
    // The context holds a raw pointer, so the store that db owns has to stay open for as long as
    // commands are called.
    ctx.db = db.get();
    app->set_database(db.get());
    // The handle and app_data must name the same directory: tests write skills.json into it and
    // look for installed skills below it.
    app->set_app_data_dir(app_data.string());
    // Archives the page hands over lie where it may reach: under home.
    fs::create_directories(home_zips);
  }

  // Gives back the path as text, the form in which the zipPath argument travels.
  std::string zip(const std::string& name, const std::vector<ZipEntrySpec>& entries) {
    write_file(home_zips / name, build_zip(entries));
    return (home_zips / name).string();
  }

  fs::path app_data = make_temp_dir("app");
  // The process id keeps test processes that run at once apart. Nothing in the path varies by
  // test, so the tests use different file names.
  fs::path home_zips = sandbox_root() / "home" / "zips" / std::to_string(::getpid());
};

// The steps build on each other: the demo skill installed early is read, exported and removed
// later, so their order matters.
TEST_F(SkillCommands, ArchiveRoundTrip) {
  auto z = zip("demo.zip", {{"demo/SKILL.md", "# Demo Skill\n\nDoes things.\n"}});
  auto preview = call("preview_local_skill", {{"zipPath", z}});
  // The slug equals the heading in lower case without its space, not the archive's folder name:
  // "Demo Skill" gives demoskill, although the folder is demo.
  EXPECT_EQ(preview.text,
            R"({"slug":"demoskill","name":"Demo Skill","description":"Does things.","category":"",)"
            R"("author":"","version":"","download_url":"","downloadable":false})");
  EXPECT_EQ(call("install_local_skill", {{"zipPath", z}, {"slug", "demo"}}).text,
            R"("技能 'demo' 安装成功")");
  EXPECT_EQ(call("upload_skill_local", {{"zipPath", z}, {"slug", "saved"}}).text,
            R"("技能 'saved' 已保存到本地 skills 目录")");
  // Installing and saving the same archive differ here: the uploaded slug is listed with savedOnly
  // true.
  EXPECT_EQ(call("get_installed_skills", json::object()).text,
            R"([{"slug":"demo","savedOnly":false},{"slug":"saved","savedOnly":true}])");
  EXPECT_EQ(call("install_saved_skill", {{"slug", "saved"}}).text, R"("技能 'saved' 安装成功")");
  EXPECT_EQ(call("reinstall_skill_local", {{"slug", "saved"}, {"zipPath", z}}).text,
            R"("技能 'saved' 已保存到本地 skills 目录")");
  auto tool = call("get_tool_skills", {{"toolId", "any-tool"}});
  EXPECT_TRUE(tool.ok);
  // A substring search leaves room for other skills in the list.
  EXPECT_NE(
      tool.text.find(
          R"({"name":"Demo Skill","slug":"demo","description":"Does things.","source":"market")"),
      std::string::npos)
      << tool.text;
  // In the raw literal \n stays two characters, which is how JSON text writes a line break.
  EXPECT_EQ(call("get_skill_readme", {{"slug", "demo"}}).text,
            R"("# Demo Skill\n\nDoes things.\n")");
  // The target lies beside the archives because savePath is held to the same folder rule as
  // zipPath.
  auto out = (home_zips / "export.zip").string();
  EXPECT_EQ(call("export_skill_zip", {{"slug", "demo"}, {"savePath", out}}).text,
            "\"技能 'demo' 已导出到 " + out + "\"");
  EXPECT_EQ(call("uninstall_skill", {{"slug", "demo"}}).text, R"("已卸载: demo")");
  // Installing from the exported file after the uninstall shows that an export is itself an
  // installable archive.
  EXPECT_EQ(call("install_local_skill", {{"zipPath", out}, {"slug", "demo"}}).text,
            R"("技能 'demo' 安装成功")");
}

TEST_F(SkillCommands, PagePathsOutsideTheUsersFoldersAreRefused) {
  auto outside = make_temp_dir("outside") / "x.zip";
  // The archive is well formed, so its location is what the refusals are about.
  write_file(outside, build_zip({{"SKILL.md", "# x\n"}}));
  for (auto [name, args] : std::vector<std::pair<std::string, json>>{
           {"install_local_skill", {{"zipPath", outside.string()}, {"slug", "x"}}},
           {"upload_skill_local", {{"zipPath", outside.string()}, {"slug", "x"}}},
           {"reinstall_skill_local", {{"zipPath", outside.string()}, {"slug", "x"}}},
           {"preview_local_skill", {{"zipPath", outside.string()}}},
           {"export_skill_zip", {{"slug", "x"}, {"savePath", "/etc/x.zip"}}},
       }) {
    auto a = call(name, args);
    EXPECT_FALSE(a.ok) << name;
    EXPECT_THAT(a.text, StartsWith("\"路径不在允许的文件夹内: ")) << name;
  }
  // A refusal must also leave nothing on disk, since a failed reply alone would not rule out a
  // half-done install.
  EXPECT_FALSE(fs::exists(app_data / "skills" / "x"));
}

// A FIFO named like an archive (an unpacked repository can hold one) would hold
// the window until some process wrote to it; it is refused at once instead.
TEST_F(SkillCommands, AnArchiveThatIsNotARegularFileIsRefused) {
  IdleFifo fifo(home_zips / "skill.zip");
  const std::string z = (home_zips / "skill.zip").string();
  for (auto [name, args] : std::vector<std::pair<std::string, json>>{
           {"preview_local_skill", {{"zipPath", z}}},
           {"install_local_skill", {{"zipPath", z}, {"slug", "f1"}}},
           {"upload_skill_local", {{"zipPath", z}, {"slug", "f2"}}},
           {"reinstall_skill_local", {{"zipPath", z}, {"slug", "f3"}}},
       }) {
    auto a = call(name, args);
    EXPECT_FALSE(a.ok) << name;
    EXPECT_EQ(a.text, "\"无法打开文件: not a regular file\"") << name;
  }
  // The three slugs f1, f2 and f3 must not show up, not even as saved-only entries.
  EXPECT_EQ(call("get_installed_skills", json::object()).text, "[]");
}

// The archive the check approved is the one read: a name that turns into a
// link to an archive outside the user's folders between the check and the
// read fails, and is never followed.
TEST_F(SkillCommands, AnArchiveSwappedForALinkAfterTheCheckIsNotFollowed) {
  const fs::path outside = make_temp_dir("outside") / "other.zip";
  write_file(outside, build_zip({{"SKILL.md", "# Outside\n"}}));
  const fs::path flip = home_zips / "flip.zip", parking = home_zips / "parking";
  fs::create_directories(parking);
  write_file(flip, build_zip({{"SKILL.md", "# Inside\n"}}));
  // The link waits under home with the same file name, ready to trade places with the regular
  // archive.
  fs::create_symlink(outside, parking / "flip.zip");

  // One call could miss the moment between check and read, so the preview is repeated while the
  // swapper runs.
  constexpr int kRounds = 1500;
  int inside = 0, escaped = 0;
  {
    PathSwapper race(flip, parking / "flip.zip");
    for (int i = 0; i < kRounds; ++i) {
      auto a = call("preview_local_skill", {{"zipPath", flip.string()}});
      if (!a.ok) continue;  // refused at the check, or the open met the link
      // Each comparison adds 0 or 1, so the two counters tell which archive a successful preview
      // came from.
      inside += a.value["name"] == "Inside";
      escaped += a.value["name"] == "Outside";
    }
    EXPECT_FALSE(race.failed());
    // Without a single swap, a count of zero escapes would prove nothing.
    EXPECT_GT(race.swaps(), 0);
  }
  std::cout << "previews of the outside archive: " << escaped << " of " << kRounds << " (" << inside
            << " of the approved one)\n";
  EXPECT_EQ(escaped, 0);
  // Some previews have to succeed, or a command that refused every call would pass the test.
  EXPECT_GT(inside, 0);
}

TEST_F(SkillCommands, LogSkillInvokeEmitsToTheWindows) {
  auto a =
      call("log_skill_invoke", {{"toolId", "codex"}, {"skillSlug", "pdf"}, {"skillName", "PDF"}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, "1");
  // The identical second call answers 0 instead of a new id, yet it still emits its event, as the
  // two payloads below show.
  EXPECT_EQ(
      call("log_skill_invoke", {{"toolId", "codex"}, {"skillSlug", "pdf"}, {"skillName", "PDF"}})
          .text,
      "0");
  auto events = app->events_named("skill-invoked");
  // Stops the test here on a wrong count, before the indexing below reads past the end.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload["id"], 1);
  EXPECT_EQ(events[1].payload["id"], 0);
  EXPECT_EQ(events[1].payload["tool_id"], "codex");
}

TEST_F(SkillCommands, BundledSkillsComeFromTheApplicationDataFileOrTheTable) {
  // No skills.json exists yet, so this reply comes from the built-in table.
  auto a = call("get_bundled_skills", json::object());
  ASSERT_TRUE(a.ok);
  EXPECT_THAT(a.text, StartsWith(R"([{"name":"Agent Email","slug":"agent-email",)"));
  // The next call must notice the new file without a restart. Fields the file leaves out come back
  // as empty strings, and source is set to bundled.
  write_file(app_data / "skills.json", R"({"skills":[{"slug":"s","name":"S"}]})");
  EXPECT_EQ(
      call("get_bundled_skills", json::object()).text,
      R"([{"name":"S","slug":"s","description":"","source":"bundled","category":"","author":"","version":""}])");
}

}  // namespace
}  // namespace tarnwick::test
