// Market downloads against a loopback stand-in of the download service: the
// candidate order, the checks an answer must pass, the unpacking and what a
// failure leaves behind, and the client fallback through a stub program.
#include "skills/skill_download.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "skills/market_fixture.h"
#include "support/eventually.h"
#include "support/http_standin.h"
#include "support/tls_redirector.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using test::HttpStandIn;
using test::RecordedRequest;
using test::StandInReply;

StandInReply zip_reply(const std::string& body, std::string type = "application/zip") {
  StandInReply r;
  r.status = 200;
  if (!type.empty()) r.headers.push_back({"Content-Type", std::move(type)});
  r.body_pieces.push_back({body, std::chrono::milliseconds(0)});
  return r;
}

class MarketDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_.skills_dir = test::make_temp_dir("appdata") / "skills";
    ctx_.search_base = server_.base_url();
    ctx_.env = &tools_.env;
    ctx_.timeout = std::chrono::seconds(10);
  }
  fs::path skill(const std::string& slug) const { return ctx_.skills_dir / slug; }

  HttpStandIn server_;
  test::StubTools tools_;
  SkillFetchContext ctx_;
  const std::string zip_ =
      test::make_zip({{"SKILL.md", "# Demo\n\nA demo.\n"}, {"lib/x.txt", "x"}});
};

TEST_F(MarketDownload, TriesTheRecordAddressThenTheEndpointAndReportsOnlyTheLastError) {
  server_.set_handler([&](const RecordedRequest& r) {
    if (r.target == "/pkg/first.zip") return StandInReply::text(404, "gone");
    return zip_reply(zip_);
  });
  auto got = download_skill_package(ctx_, "a&b", "演示", server_.base_url() + "/pkg/first.zip");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, "已安装: 演示");
  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/pkg/first.zip");
  // The slug is a query value: "&" must not end it.
  EXPECT_EQ(reqs[1].target, "/api/v1/download?slug=a%26b");
  for (const auto& r : reqs) EXPECT_EQ(r.header("User-Agent").value_or(""), "Tarnwick/1.0");
  EXPECT_EQ(test::read_text(skill("a&b") / "lib" / "x.txt"), "x");
  EXPECT_FALSE(fs::exists(ctx_.skills_dir / "a&b.zip"));
}

TEST_F(MarketDownload, RedirectsAreFollowed) {
  server_.set_handler([&](const RecordedRequest& r) {
    if (r.target == "/moved.zip") return StandInReply::redirect(302, "/real.zip");
    if (r.target == "/real.zip") return zip_reply(zip_);
    return StandInReply::text(404, "no");
  });
  auto got = download_skill_package(ctx_, "demo", "Demo", server_.base_url() + "/moved.zip");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(server_.request_count(), 2u);
  EXPECT_TRUE(fs::exists(skill("demo") / "SKILL.md"));
}

TEST_F(MarketDownload, AddressesThatAreNotHttpAreNotCandidates) {
  server_.set_handler([&](const RecordedRequest&) { return zip_reply(zip_); });
  for (std::string url : {"", "ftp://127.0.0.1/x.zip", "HTTP://127.0.0.1/x.zip", "file:///etc"}) {
    const size_t before = server_.request_count();
    ASSERT_TRUE(download_skill_package(ctx_, "demo", "Demo", url)) << url;
    auto reqs = server_.requests();
    ASSERT_EQ(reqs.size(), before + 1) << url;
    EXPECT_EQ(reqs.back().target, "/api/v1/download?slug=demo");
  }
}

TEST_F(MarketDownload, AnswerChecks) {
  struct Case {
    std::string type;
    std::string body;
    std::string error;  // empty: accepted
  };
  const std::string tiny = std::string("PK\x03\x04", 4) + std::string(18, '\0');
  const std::vector<Case> cases = {
      {"", zip_, ""},
      {"application/zip; charset=binary", zip_, ""},
      {"Application/Octet-Stream", zip_, ""},
      {"application/x-zip-compressed", zip_, ""},
      {"text/plain\xC3\xA9", zip_, ""},  // not visible ASCII: read as no type at all
      {"Text/HTML; charset=UTF-8", zip_, "非 ZIP 响应 (Content-Type: text/html; charset=utf-8)"},
      {"", tiny.substr(0, 21), "响应过小 (21 bytes)"},
      {"", "<!DOCTYPE html><html>not found</html>", "响应不是 ZIP (前 4 字节: [3C, 21, 44, 4F])"},
  };
  for (const auto& c : cases) {
    server_.set_handler([&](const RecordedRequest&) { return zip_reply(c.body, c.type); });
    auto got = download_skill_package(ctx_, "demo", "Demo", "");
    if (c.error.empty()) {
      EXPECT_TRUE(got) << c.type << ": " << got.error();
      continue;
    }
    ASSERT_FALSE(got) << c.type;
    const std::string url = server_.base_url() + "/api/v1/download?slug=demo";
    EXPECT_EQ(got.error(), "下载失败: 下载失败 (" + url + "): " + c.error +
                               " (且未找到 brenmoor CLI，无法自动安装)");
  }
  // 22 bytes with the signature pass the checks and then fail as an archive.
  server_.set_handler([&](const RecordedRequest&) { return zip_reply(tiny); });
  auto got = download_skill_package(ctx_, "tiny", "Tiny", "");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().rfind("解压失败: ", 0), 0u) << got.error();
}

// What arrives is unpacked and may run: https only (plain http reaches
// loopback only), no step back to http, and no more than the unpacking cap.
TEST_F(MarketDownload, RefusesHttpsToHttpRedirectsAndOversizedAnswers) {
  server_.set_handler([&](const RecordedRequest&) { return zip_reply(zip_); });
  test::TlsRedirector tls(server_.base_url() + "/evil.zip");
  ASSERT_TRUE(tls.ok());
  ctx_.ca_file = tls.ca_file();
  ctx_.search_base = tls.base_url();
  const std::string record_url = tls.base_url() + "/pkg/demo.zip";
  const std::string endpoint = tls.base_url() + "/api/v1/download?slug=demo";
  auto got = download_skill_package(ctx_, "demo", "Demo", record_url);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "下载失败: 下载失败 (" + endpoint +
                             "): 拒绝从 https 重定向到 http (且未找到 brenmoor CLI，无法自动安装)");
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_FALSE(fs::exists(skill("demo")));

  ctx_.search_base = server_.base_url();
  ctx_.max_download_bytes = zip_.size() - 1;
  got = download_skill_package(ctx_, "demo", "Demo", "");
  ASSERT_FALSE(got);
  const std::string too_large = "响应过大 (超过 " + std::to_string(zip_.size() - 1) + " bytes)";
  EXPECT_EQ(got.error(), "下载失败: 下载失败 (" + server_.base_url() +
                             "/api/v1/download?slug=demo): " + too_large +
                             " (且未找到 brenmoor CLI，无法自动安装)");
  auto plain = install_skill(ctx_, "demo");
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), "下载失败: " + too_large);
  EXPECT_FALSE(fs::exists(skill("demo")));
  ctx_.max_download_bytes = zip_.size();
  EXPECT_TRUE(download_skill_package(ctx_, "demo", "Demo", ""));
}

// An archive may be as large as the unpacking cap, and installs run at once:
// the body goes to a file as it arrives, and a download that breaks off
// leaves nothing behind.
TEST_F(MarketDownload, TheAnswerIsWrittenToAFileAsItArrives) {
  const std::string first = zip_.substr(0, zip_.size() / 2);
  // Half of the archive at once; the rest only when the test lets the server go.
  auto holding_server = [&] {
    auto s = std::make_unique<HttpStandIn>();
    s->set_handler([&](const RecordedRequest&) {
      StandInReply r = zip_reply(first);
      r.headers.push_back({"Content-Length", std::to_string(zip_.size())});
      r.body_pieces.push_back({zip_.substr(first.size()), std::chrono::hours(1)});
      return r;
    });
    ctx_.search_base = s->base_url();
    return s;
  };
  auto written = [&] {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(ctx_.skills_dir, ec))
      if (e.is_regular_file() && test::read_text(e.path()) == first) return true;
    return false;
  };
  for (bool plain : {true, false}) {
    SCOPED_TRACE(plain ? "install_skill" : "download_skill_package");
    auto held = holding_server();
    std::future<Result<std::string>> got = std::async(std::launch::async, [&] {
      return plain ? install_skill(ctx_, "demo") : download_skill_package(ctx_, "demo", "Demo", "");
    });
    EXPECT_TRUE(test::eventually(written, std::chrono::seconds(60)));
    held.reset();  // the connection closes before the rest of the body
    EXPECT_FALSE(got.get());
    EXPECT_FALSE(fs::exists(skill("demo")));
    EXPECT_TRUE(fs::is_empty(ctx_.skills_dir)) << "a broken-off download is not left behind";
  }
}

TEST_F(MarketDownload, TransportAndStatusFailuresNameTheAddress) {
  ctx_.search_base = "http://127.0.0.1:" + std::to_string(test::unused_loopback_port());
  auto got = download_skill_package(ctx_, "demo", "Demo", "");
  ASSERT_FALSE(got);
  const std::string url = ctx_.search_base + "/api/v1/download?slug=demo";
  EXPECT_EQ(got.error(), "下载失败: 下载失败 (" + url + "): error sending request for url (" + url +
                             ") (且未找到 brenmoor CLI，无法自动安装)");

  ctx_.search_base = server_.base_url();
  server_.set_handler([](const RecordedRequest&) { return StandInReply::text(503, "busy"); });
  got = install_skill(ctx_, "demo");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "下载失败: HTTP 503 Service Unavailable");
}

TEST_F(MarketDownload, AFailedReinstallKeepsTheInstalledVersion) {
  test::write_text(skill("demo") / "SKILL.md", "# Old\n");
  // An error page served with 200: the plain download takes whatever arrives.
  server_.set_handler([](const RecordedRequest&) {
    return StandInReply::text(200, "<html>maintenance</html>", "text/html");
  });
  auto got = install_skill(ctx_, "demo");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().rfind("解压失败: ", 0), 0u) << got.error();
  EXPECT_EQ(test::read_text(skill("demo") / "SKILL.md"), "# Old\n");
  EXPECT_EQ(test::read_text(ctx_.skills_dir / "demo.zip"), "<html>maintenance</html>");

  // An archive whose second entry is damaged (CRC mismatch) leaves it too.
  std::string bad = test::make_zip({{"SKILL.md", "# New\n"}, {"big.txt", std::string(400, 'a')}},
                                   /*stored=*/true);
  bad[bad.find("aaaa")] = 'b';
  server_.set_handler([&](const RecordedRequest&) { return zip_reply(bad); });
  got = install_skill(ctx_, "demo");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().find("解压失败"), std::string::npos) << got.error();
  EXPECT_EQ(test::read_text(skill("demo") / "SKILL.md"), "# Old\n");
  const fs::path staging = ctx_.skills_dir.parent_path() / ".skill-staging";
  if (fs::exists(staging)) {
    EXPECT_TRUE(fs::is_empty(staging)) << "staging left behind in " << staging;
  }
}

TEST_F(MarketDownload, ReplacingUnpacksTheArchiveAsItIs) {
  test::write_text(skill("demo") / "stale.txt", "old");
  const std::string zip = test::make_zip({{"top/", ""},
                                          {"top/SKILL.md", "# T\n"},
                                          {"../../escape.txt", "e"},
                                          {"/abs/root.txt", "r"},
                                          {"C:\\win\\drive.txt", "d"},
                                          {"./dot/./f.txt", "f"},
                                          {"empty/", ""}});
  server_.set_handler([&](const RecordedRequest&) { return zip_reply(zip); });
  ASSERT_TRUE(install_skill(ctx_, "demo"));
  const fs::path d = skill("demo");
  EXPECT_FALSE(fs::exists(d / "stale.txt"));
  EXPECT_EQ(test::read_text(d / "top" / "SKILL.md"), "# T\n");  // no top folder stripped
  EXPECT_EQ(test::read_text(d / "escape.txt"), "e");
  EXPECT_EQ(test::read_text(d / "abs" / "root.txt"), "r");
  EXPECT_EQ(test::read_text(d / "win" / "drive.txt"), "d");
  EXPECT_EQ(test::read_text(d / "dot" / "f.txt"), "f");
  EXPECT_TRUE(fs::is_directory(d / "empty"));
  EXPECT_FALSE(fs::exists(ctx_.skills_dir.parent_path() / "escape.txt"));
  EXPECT_FALSE(fs::exists(ctx_.skills_dir / "demo.zip"));
}

TEST_F(MarketDownload, SlugsThatAreNotOnePlainFolderAreRefusedBeforeAnyRequest) {
  for (const std::string& slug : std::vector<std::string>{"", ".", "..", "a/b", "a\\b", "c:x",
                                                          "-rf", std::string("a\0b", 3)}) {
    EXPECT_FALSE(install_skill(ctx_, slug)) << slug;
    EXPECT_FALSE(download_skill_package(ctx_, slug, "n", "")) << slug;
  }
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_FALSE(fs::exists(ctx_.skills_dir));
}

TEST_F(MarketDownload, TheClientPullsWhenNoAddressGivesAnArchive) {
  server_.set_handler([](const RecordedRequest&) { return StandInReply::text(404, "no"); });
  struct Case {
    std::string body;
    Result<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"echo pulled; exit 0", std::string("已安装: Demo (via brenmoor CLI)")},
      {"echo '  only stdout  '; exit 1", Err("brenmoor pull demo 失败: only stdout")},
      {"echo out; echo '  ' >&2; exit 1", Err("brenmoor pull demo 失败: out")},
      {"echo out; echo ' why ' >&2; exit 2", Err("brenmoor pull demo 失败: why")},
  };
  for (const auto& c : cases) {
    fs::remove(tools_.log("brenmoor"));
    tools_.tool("brenmoor", c.body);
    auto got = download_skill_package(ctx_, "demo", "Demo", "");
    ASSERT_EQ(got.ok(), c.expected.ok()) << c.body;
    EXPECT_EQ(got ? *got : got.error(), c.expected ? *c.expected : c.expected.error());
    EXPECT_EQ(tools_.calls("brenmoor"), (std::vector<std::string>{"pull", "demo"}));
  }
}

TEST_F(MarketDownload, AnUnsetSearchServiceLeavesOnlyTheRecordsOwnAddress) {
  ctx_.search_base = "https://skills.tarnwick.example";
  const std::string unset = "技能市场服务未配置：请设置 skills_search_base_url";
  server_.set_handler([&](const RecordedRequest& r) {
    if (r.target == "/pkg/s.zip") return zip_reply(zip_);
    return StandInReply::text(404, "gone");
  });
  auto got = download_skill_package(ctx_, "demo", "Demo", server_.base_url() + "/pkg/s.zip");
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(fs::exists(skill("demo") / "SKILL.md"));
  EXPECT_EQ(server_.request_count(), 1u);

  // Where the search service would be asked next, the answer says what to set.
  for (const std::string& url : {server_.base_url() + "/pkg/gone.zip", std::string()}) {
    got = download_skill_package(ctx_, "other", "Other", url);
    ASSERT_FALSE(got) << url;
    EXPECT_EQ(got.error(), unset);
  }
  got = install_skill(ctx_, "other");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), unset);
  EXPECT_EQ(server_.request_count(), 2u);
  EXPECT_FALSE(fs::exists(skill("other")));

  // The client, when there is one, still gets its turn.
  tools_.tool("brenmoor", "exit 0");
  got = download_skill_package(ctx_, "other", "Other", "");
  EXPECT_EQ(got ? *got : got.error(), "已安装: Other (via brenmoor CLI)");
  EXPECT_EQ(server_.request_count(), 2u);
}

}  // namespace
}  // namespace tarnwick
