// Installation from a link: the maker's record decides the means, each tried
// only when the one before failed, and every road ends in one toast.
#include "skills/skill_link.h"

#include <gtest/gtest.h>

#include "common/json.h"
#include "common/utf8.h"
#include "skills/market_fixture.h"
#include "support/http_standin.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using test::HttpStandIn;
using test::RecordedRequest;
using test::StandInReply;

// The record may be an object, or an array in field order. Slug and name are required. The address
// and the package may be left out and then read as empty strings, and an unknown member such as
// extra is skipped whatever it holds.
TEST(WordPressSkillRecord, StrictReading) {
  auto full = read_wordpress_skill(
      R"( {"slug":"s","name":"N","download_url":"u","npm_package":"p","extra":[1,{}]} )");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->name, "N");
  EXPECT_EQ(full->npm_package, "p");
  auto array = read_wordpress_skill(R"(["s","N"])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->download_url, "");
  // Each text breaks one rule: name missing, null for a string, a repeated key, a number for a
  // string, text after the document, an array of one element or of five where the record has four
  // fields, and bodies that are no record at all.
  for (const char* bad : {R"({"slug":"s"})", R"({"slug":"s","name":"N","npm_package":null})",
                          R"({"slug":"s","name":"N","name":"M"})", R"({"slug":"s","name":1})",
                          R"({"slug":"s","name":"N"} x)", R"(["s"])", R"(["s","N","u","p","q"])",
                          "<html>", "", "\"s\""})
    EXPECT_FALSE(read_wordpress_skill(bad)) << bad;
}

// Runs three local servers: web_ answers for the record, search_ is the last resort, and files_
// stands for a download host outside the configured services. ctx_ is given just the first two,
// which is why an address on files_ leads to a question.
class LinkInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skills folder itself is not created here, so its absence later shows that an install
    // stopped before writing.
    ctx_.fetch.skills_dir = test::make_temp_dir("appdata") / "skills";
    ctx_.fetch.search_base = search_.base_url();
    ctx_.fetch.env = &tools_.env;
    ctx_.web_base = web_.base_url();
    // Both members are read when the question is asked, so a test may change agree_ after SetUp
    // and count the questions afterwards.
    ctx_.confirm = [this](const std::string& q) {
      questions_.push_back(q);
      return agree_;
    };
    // The search service's endpoint fails unless a test says otherwise.
    search_.set_handler([](const RecordedRequest&) { return StandInReply::text(404, "no"); });
  }
  void record(const std::string& json) {
    // The text is captured by value because the handler runs after this call has returned.
    web_.set_handler([json](const RecordedRequest&) { return StandInReply::json(200, json); });
  }
  StandInReply zip() const {
    StandInReply r = StandInReply::text(200, zip_, "application/zip");
    return r;
  }

  HttpStandIn web_;
  HttpStandIn search_;
  HttpStandIn files_;
  test::StubTools tools_;
  LinkInstallContext ctx_;
  std::vector<std::string> questions_;
  bool agree_ = true;
  const std::string zip_ = test::make_zip({{"SKILL.md", "# L\n"}});
};

TEST_F(LinkInstall, WithoutARecordTheSlugIsInstalledByName) {
  web_.set_handler([](const RecordedRequest&) { return StandInReply::text(404, "none"); });
  search_.set_handler([&](const RecordedRequest&) { return zip(); });
  LinkToast t = install_skill_from_link(ctx_, "my skill");
  EXPECT_TRUE(t.success) << t.message;
  // Without a record there is no display name and no source to report, so the toast holds the slug
  // alone.
  EXPECT_EQ(t.message, "已安装: my skill");
  auto reqs = web_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  // The space is percent-encoded in the request path, while the installed folder keeps it as it
  // is.
  EXPECT_EQ(reqs[0].target, "/wp-json/qelm/v1/skills/my%20skill");
  EXPECT_FALSE(reqs[0].header("User-Agent"));
  EXPECT_TRUE(fs::exists(ctx_.fetch.skills_dir / "my skill" / "SKILL.md"));
}

TEST_F(LinkInstall, TheRecordsAddressWinsAndNpmIsNotUsed) {
  files_.set_handler([&](const RecordedRequest&) { return zip(); });
  record(R"({"slug":"other","name":"链接技能","download_url":")" + files_.base_url() +
         R"(/a.zip","npm_package":"pkg"})");
  // The stub would succeed if it were run, so only the order of the means keeps npm out of this
  // install.
  tools_.tool("npm", "exit 0");
  LinkToast t = install_skill_from_link(ctx_, "linked");
  EXPECT_TRUE(t.success) << t.message;
  // The toast names where the record sends the install.
  EXPECT_EQ(t.message, "已安装: 链接技能（来源: 下载主机 127.0.0.1，npm 包 pkg）");
  EXPECT_FALSE(tools_.ran("npm"));
  // Installed under the link's slug, not the record's.
  EXPECT_TRUE(fs::exists(ctx_.fetch.skills_dir / "linked" / "SKILL.md"));
  EXPECT_FALSE(fs::exists(ctx_.fetch.skills_dir / "other"));
}

TEST_F(LinkInstall, EachMeansFallsBackToTheNext) {
  // All three means fail in this first run: HTTP 500 from the address, exit status 1 from npm, and
  // the 404 that SetUp gives the search server.
  files_.set_handler([](const RecordedRequest&) { return StandInReply::text(500, "x"); });
  record(R"({"slug":"s","name":"N","download_url":")" + files_.base_url() +
         R"(/a.zip","npm_package":"@acme/s"})");
  tools_.tool("npm", "echo 'npm broke' >&2; exit 1");
  LinkToast t = install_skill_from_link(ctx_, "s");
  EXPECT_FALSE(t.success);
  // Only the last means' error reaches the user.
  const std::string url = search_.base_url() + "/api/v1/download?slug=s";
  EXPECT_EQ(t.message, "安装失败: 下载失败: 下载失败 (" + url +
                           "): HTTP 404 Not Found (且未找到 brenmoor CLI，无法自动安装)"
                           "（来源: 下载主机 127.0.0.1，npm 包 @acme/s）");
  EXPECT_EQ(tools_.calls("npm"), (std::vector<std::string>{"install", "-g", "@acme/s"}));
  // A single request shows that a failed download is not repeated before npm gets its turn.
  EXPECT_EQ(files_.request_count(), 1u);

  // npm succeeding ends it.
  tools_.tool("npm", "exit 0");
  // files_ still answers 500, so the install reaches npm again. Exit status 0 is enough for
  // success, since the stub puts no skill anywhere.
  t = install_skill_from_link(ctx_, "s");
  EXPECT_TRUE(t.success);
  EXPECT_EQ(t.message, "已安装: N (via npm)（来源: 下载主机 127.0.0.1，npm 包 @acme/s）");

  // Neither address nor package: only the last resort runs.
  record(R"({"slug":"s","name":"N","download_url":"","npm_package":""})");
  search_.set_handler([&](const RecordedRequest&) { return zip(); });
  // The log of the earlier npm runs has to go, or ran() would still report them after this
  // install.
  fs::remove(tools_.log("npm"));
  t = install_skill_from_link(ctx_, "s");
  EXPECT_EQ(t.message, "已安装: N");
  EXPECT_FALSE(tools_.ran("npm"));
}

TEST_F(LinkInstall, WhatTheRecordNamesOutsideTheConfiguredServicesIsAskedFor) {
  const std::string web = web_.base_url(), search = search_.base_url();
  const std::string files = files_.base_url();
  // Cuts the scheme and keeps host and port, the form in which a question names a server. The
  // substr(7) calls below do the same.
  const std::string files_host = files.substr(std::string("http://").size());
  struct Case {
    std::string download_url, npm_package;
    std::vector<std::string> asked;
  };
  const std::vector<Case> cases = {
      {"", "", {}},
      {web + "/s.zip", "", {}},
      {search + "/api/v1/download?slug=s", "", {}},
      {files + "/s.zip", "", {"下载主机: " + files_host}},
      // Another port, scheme or user name in front is another server.
      {"https://" + web.substr(7) + "/s.zip", "", {"下载主机: " + web.substr(7)}},
      {"http://" + web.substr(7) + "@" + files_host + "/s.zip", "", {"下载主机: " + files_host}},
      {"ftp://elsewhere/s.zip", "", {}},  // never downloaded
      {"https://a\nnpm 包: b/s.zip", "", {"下载主机: a\\u{a}npm 包: b"}},
      {"https://a\u2028\u202Eb/s.zip", "", {"下载主机: a\\u{2028}\\u{202e}b"}},
      {"", "@acme/s@1.2", {"npm 包: @acme/s@1.2（将运行 npm install -g @acme/s@1.2）"}},
      {"", "pkg; rm -rf ~", {}},  // never handed to npm
      {files + "/s.zip", "p", {"下载主机: " + files_host, "npm 包: p（将运行 npm install -g p）"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.download_url + " " + c.npm_package);
    EXPECT_EQ(link_sources_to_confirm(ctx_, {"s", "S", c.download_url, c.npm_package}), c.asked);
  }
  // A placeholder address vouches for nothing.
  LinkInstallContext unset = ctx_;
  // The address below starts with the configured search base, just like the third case above that
  // asks nothing. Here the host is still asked about, because the base is only a placeholder.
  unset.fetch.search_base = "https://skills.tarnwick.example";
  EXPECT_EQ(link_sources_to_confirm(unset, {"s", "S", unset.fetch.search_base + "/x.zip", ""}),
            std::vector<std::string>{"下载主机: skills.tarnwick.example"});
}

TEST_F(LinkInstall, ARecordNamingNoRegistryPackageFetchesAndRunsNothing) {
  // npm reads a name starting with "." (or a version that does) as a folder on
  // disk and runs its scripts.
  files_.set_handler([&](const RecordedRequest&) { return zip(); });
  search_.set_handler([&](const RecordedRequest&) { return zip(); });
  tools_.tool("npm", "exit 0");
  for (const std::string package : {"..", ".", ".config", "~", "pkg@..", "_x", "Evil", "a\nb"}) {
    SCOPED_TRACE(package);
    // Built with the JSON library because the name with a line break in it must be escaped to make
    // a valid record.
    record(json({{"slug", "s"},
                 {"name", "N"},
                 {"download_url", files_.base_url() + "/a.zip"},
                 {"npm_package", package}})
               .dump());
    LinkToast t = install_skill_from_link(ctx_, "s");
    EXPECT_FALSE(t.success);
    // Searching with rfind from position 0 tests for a prefix. The offending name is shown in its
    // one-line form.
    EXPECT_EQ(t.message.rfind("安装失败: 无效的 npm 包名: '" + shown_on_one_line(package) +
                                  "'（来源: 下载主机 127.0.0.1，npm 包 ",
                              0),
              0u)
        << t.message;
  }
  EXPECT_TRUE(questions_.empty());
  EXPECT_FALSE(tools_.ran("npm"));
  // The address and the search server would both deliver the skill, so zero requests proves that
  // the package name is checked before the first means and not just before npm.
  EXPECT_EQ(files_.request_count() + search_.request_count(), 0u);
  EXPECT_FALSE(fs::exists(ctx_.fetch.skills_dir / "s"));
}

TEST_F(LinkInstall, ADeclinedQuestionRunsAndDownloadsNothing) {
  files_.set_handler([&](const RecordedRequest&) { return zip(); });
  search_.set_handler([&](const RecordedRequest&) { return zip(); });
  record(R"({"slug":"s","name":"N","download_url":")" + files_.base_url() +
         R"(/a.zip","npm_package":"pkg"})");
  tools_.tool("npm", "exit 0");
  agree_ = false;
  LinkToast t = install_skill_from_link(ctx_, "s");
  EXPECT_FALSE(t.success);
  EXPECT_EQ(t.message, "安装失败: 用户取消了安装（来源: 下载主机 127.0.0.1，npm 包 pkg）");
  // One question covers the address and the package together.
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_EQ(questions_[0].rfind("技能 s 的安装信息要求使用已配置的服务以外的来源：\n\n", 0), 0u)
      << questions_[0];
  EXPECT_EQ(files_.request_count() + search_.request_count(), 0u);
  EXPECT_FALSE(tools_.ran("npm"));
  EXPECT_FALSE(fs::exists(ctx_.fetch.skills_dir / "s"));

  // Without anyone to ask, the answer is no.
  ctx_.confirm = nullptr;
  // t still holds the earlier refusal, so an empty confirm function must give the same message as
  // a user who says no.
  EXPECT_EQ(install_skill_from_link(ctx_, "s").message, t.message);
  EXPECT_EQ(files_.request_count(), 0u);
}

TEST_F(LinkInstall, AnInvalidRecordInstallsNothing) {
  for (const char* body : {R"({"slug":"s"})", R"({"slug":"s","name":"N","npm_package":null})"}) {
    record(body);
    LinkToast t = install_skill_from_link(ctx_, "s");
    EXPECT_FALSE(t.success);
    EXPECT_EQ(t.message, "安装失败: 解析技能信息失败: error decoding response body");
  }
  // A record that arrives but cannot be read ends the install. Only a missing one, as with the 404
  // in the first fixture test, leads on to an install by slug.
  EXPECT_EQ(search_.request_count(), 0u);
  EXPECT_FALSE(fs::exists(ctx_.fetch.skills_dir));
}

TEST_F(LinkInstall, ASlugThatIsNotOneFolderEndsBeforeAnyRequest) {
  // Path separators, the parent folder, a colon and a leading dash are each refused before the
  // record is even asked for.
  for (const char* slug : {"a/b", "a\\b", "..", "c:d", "-x"}) {
    LinkToast t = install_skill_from_link(ctx_, slug);
    EXPECT_FALSE(t.success);
    EXPECT_EQ(t.message.rfind("安装失败: ", 0), 0u);
  }
  EXPECT_EQ(web_.request_count(), 0u);
  EXPECT_EQ(search_.request_count(), 0u);
}

}  // namespace
}  // namespace tarnwick
