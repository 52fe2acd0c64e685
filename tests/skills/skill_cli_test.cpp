// npm and the skills client through stub programs on a PATH of their own, and
// the health report against loopback stand-ins of both services.
#include "skills/skill_cli.h"

#include <gtest/gtest.h>

#include "skills/market_common.h"
#include "skills/market_fixture.h"
#include "support/http_standin.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using test::HttpStandIn;
using test::RecordedRequest;
using test::StandInReply;

TEST(MarketNames, EncodingAndChecks) {
  EXPECT_EQ(percent_encode("a b+c/\xC3\xBC"), "a%20b%2Bc%2F%C3%BC");
  EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(percent_encode(""), "");

  for (const char* ok : {"demo", "a&b", ".hidden", "x..y", "技能"})
    EXPECT_TRUE(is_market_slug(ok)) << ok;
  for (const char* bad : {"", ".", "...", "a/b", "a\\b", "c:", "-x"})
    EXPECT_FALSE(is_market_slug(bad)) << bad;
}

class NpmInstall : public ::testing::Test {
 protected:
  fs::path skills_ = test::make_temp_dir("appdata") / "skills";
  test::StubTools tools_;
};

TEST_F(NpmInstall, RunsNpmWithArgvAndMarksTheFolder) {
  tools_.tool("npm", "exit 0");
  auto got = npm_install_skill(skills_, "@acme/skill-x@1.0.0", "skill-x", "技能 X", tools_.env);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, "已安装: 技能 X (via npm)");
  EXPECT_EQ(tools_.calls("npm"),
            (std::vector<std::string>{"install", "-g", "@acme/skill-x@1.0.0"}));
  EXPECT_EQ(test::read_text(skills_ / "skill-x" / ".npm"), "@acme/skill-x@1.0.0");
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(skills_ / "skill-x")) ++n;
  EXPECT_EQ(n, 1u);
}

TEST_F(NpmInstall, FailureCarriesTheTrimmedErrorStreamOrElseTheOutput) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"echo ' E404 not found ' >&2; echo out; exit 1", "npm 安装失败: E404 not found"},
      {"echo '  ' >&2; echo ' only out '; exit 1", "npm 安装失败: only out"},
      {"exit 3", "npm 安装失败: "},
  };
  for (const auto& [body, text] : cases) {
    tools_.tool("npm", body);
    auto got = npm_install_skill(skills_, "pkg", "slug", "n", tools_.env);
    ASSERT_FALSE(got) << body;
    EXPECT_EQ(got.error(), text);
  }
  EXPECT_FALSE(fs::exists(skills_ / "slug"));
}

TEST_F(NpmInstall, InjectionIsRefusedBeforeAnyProcess) {
  tools_.tool("npm", "exit 0");
  for (const char* pkg : {"a b", "x&calc", "x|sh", "x^y", "x\"y", "--global-style", "-g"})
    EXPECT_FALSE(npm_install_skill(skills_, pkg, "slug", "n", tools_.env)) << pkg;
  for (const char* slug : {"../x", "a/b", "-rf", "..", ""})
    EXPECT_FALSE(npm_install_skill(skills_, "pkg", slug, "n", tools_.env)) << slug;
  EXPECT_FALSE(tools_.ran("npm"));
  EXPECT_FALSE(fs::exists(skills_));

  MapEnv no_npm;
  no_npm.set("PATH", (tools_.root / "empty").string());
  auto got = npm_install_skill(skills_, "pkg", "slug", "n", no_npm);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "npm 命令执行失败: No such file or directory (os error 2)");
}

TEST(BrenmoorCli, LooksInTheUsersBinFolderThenOnPath) {
  test::StubTools t;
  EXPECT_FALSE(find_brenmoor_cli(t.env));
  const fs::path on_path = t.tool("brenmoor", "exit 0");
  EXPECT_EQ(find_brenmoor_cli(t.env), on_path);
  // Anything at ~/.local/bin/brenmoor comes first, a folder too.
  fs::create_directories(t.home / ".local" / "bin" / "brenmoor");
  EXPECT_EQ(find_brenmoor_cli(t.env), t.home / ".local" / "bin" / "brenmoor");
  t.env.unset("HOME");
  EXPECT_EQ(find_brenmoor_cli(t.env), on_path);
}

class SkillsStatus : public ::testing::Test {
 protected:
  HttpStandIn web_;
  HttpStandIn search_;
  test::StubTools tools_;
  fs::path skills_ = test::make_temp_dir("appdata") / "skills";
};

TEST_F(SkillsStatus, TheIndexFileDecidesAndTheSearchServiceOnlyWhenItGivesNoAnswer) {
  web_.set_handler([](const RecordedRequest&) { return StandInReply::text(404, "no"); });
  BrenmoorStatus s = brenmoor_status(web_.base_url(), search_.base_url(), skills_, tools_.env);
  EXPECT_FALSE(s.api_reachable);
  EXPECT_EQ(search_.request_count(), 0u);
  EXPECT_FALSE(s.cli_available);
  EXPECT_TRUE(s.installed_skills.empty());
  auto reqs = web_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/wp-content/downloads/skills.json");
  EXPECT_EQ(reqs[0].header("User-Agent").value_or(""), "Tarnwick/1.0");

  const std::string dead = "http://127.0.0.1:" + std::to_string(test::unused_loopback_port());
  fs::create_directories(skills_ / "b");
  fs::create_directories(skills_ / "a");
  test::write_text(skills_ / "file.txt", "not a skill");
  tools_.tool("brenmoor", "exit 0");
  s = brenmoor_status(dead, search_.base_url(), skills_, tools_.env);
  EXPECT_TRUE(s.api_reachable);
  EXPECT_TRUE(s.cli_available);
  std::sort(s.installed_skills.begin(), s.installed_skills.end());
  EXPECT_EQ(s.installed_skills, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(search_.request_count(), 1u);
  EXPECT_EQ(search_.requests()[0].target, "/api/v1/search?q=test&limit=1");

  s = brenmoor_status(dead, dead, skills_, tools_.env);
  EXPECT_FALSE(s.api_reachable);
}

TEST_F(SkillsStatus, PingAnswersAnyStatusAndFailsOnlyWithoutAnAnswer) {
  web_.set_handler([](const RecordedRequest&) { return StandInReply::text(404, "no"); });
  EXPECT_EQ(ping_brenmoor(web_.base_url()), "OK: 404 Not Found");
  web_.set_handler([](const RecordedRequest&) { return StandInReply::text(200, "{}"); });
  EXPECT_EQ(ping_brenmoor(web_.base_url()), "OK: 200 OK");
  const std::string dead = "http://127.0.0.1:" + std::to_string(test::unused_loopback_port());
  EXPECT_EQ(ping_brenmoor(dead),
            "FAIL: error sending request for url (" + dead + "/wp-content/downloads/skills.json)");
}

}  // namespace
}  // namespace tarnwick
