/*
 * Checks how the latest version and its download link are read from a product page served on
 * loopback. Each fetch goes through check_latest_version(), which requests one page below the
 * given base address, turns its bytes into UTF-8 and searches the text for a version and a link. A
 * page without either is a success with empty fields, whatever its HTTP status; errors are kept
 * for failed transport, too many redirects and oversized bodies. The character decoding is also
 * tested by itself, on raw bytes and content types.
 */
#include "maintenance/version_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/http_standin.h"

namespace tarnwick {
namespace {

using test::HttpStandIn;
using test::StandInReply;

// The page as served and the two answers expected from it. An empty version or url means that none
// is found, which is not an error.
struct PageCase {
  const char* name;
  std::string page;
  std::string version;
  std::string url;
};

// Every page is served by a loopback product page and read through the command's
// own fetch, so the base address in the answers is the stand-in's.
TEST(CheckLatestVersion, PageTable) {
  HttpStandIn server;
  const std::string base = server.base_url();
  std::string served;
  // The handler reads served at each request, so the loop only has to assign the next page before
  // it fetches.
  server.set_handler(
      [&](const test::RecordedRequest&) { return StandInReply::text(200, served, "text/html"); });
  // Used when a page has a version but no link: 1.4 gives this prefix, then 1.4, then
  // _x64-setup.exe. A link on the page takes precedence.
  const std::string dflt = base + "/wp-content/downloads/Tarnwick%20CN_";
  // A version after the product name may have two parts, and it wins over a tag that stands
  // earlier. A bare tag needs word boundaries: v1.2.3x gives nothing, not even 1.2, and a Chinese
  // character or combining mark directly before the v also blocks it. Links are cut at the
  // extension, so a.exec gives a.exe.
  const std::vector<PageCase> cases = {
      {"product v two parts", "<h1>Tarnwick CN v1.4</h1>", "1.4", dflt + "1.4_x64-setup.exe"},
      {"underscores", "Tarnwick_CN_1.4.2 released", "1.4.2", dflt + "1.4.2_x64-setup.exe"},
      {"hyphens and suffix", "Tarnwick-CN-v2.0.1 (beta)", "2.0.1", dflt + "2.0.1_x64-setup.exe"},
      {"percent-encoded name falls to pattern 2", "Tarnwick%20CN_1.4.2 and v1.4.2", "1.4.2",
       dflt + "1.4.2_x64-setup.exe"},
      {"percent-encoded name alone", "Tarnwick%20CN_1.4.2", "", ""},
      {"product name wins over an earlier tag", "changelog v1.0.0 ... Tarnwick CN 1.1.0", "1.1.0",
       dflt + "1.1.0_x64-setup.exe"},
      {"no boundary after a Chinese character", "版本v1.2.3", "", ""},
      {"boundary after a space", "版本 v1.2.3", "1.2.3", dflt + "1.2.3_x64-setup.exe"},
      {"a combining mark is a word character", "e\xCC\x81v1.2.3", "", ""},
      {"digits after the tag break the boundary", "v1.2.3x", "", ""},
      {"Unicode white space between the words",
       "Tarnwick\xE3\x80\x80"
       "CN\xC2\xA0v3.1",
       "3.1", dflt + "3.1_x64-setup.exe"},
      {"first absolute link wins whatever the extension",
       "<a href=\"https://cdn.test/a.zip\">x</a><a href=\"https://cdn.test/b.exe\">", "",
       "https://cdn.test/a.zip"},
      {"absolute link runs over a line break to the next extension",
       "https://cdn.test/one.exe\nhttps://cdn.test/two.msi", "",
       "https://cdn.test/one.exe\nhttps://cdn.test/two.msi"},
      {"cut right after exe", "get https://cdn.test/a.exec now", "", "https://cdn.test/a.exe"},
      {"link kept exactly, %20 included", "\"https://cdn.test/Tarnwick%20CN_1.0.exe\"", "",
       "https://cdn.test/Tarnwick%20CN_1.0.exe"},
      {"relative reference", "<a href=\"/wp-content/downloads/pkg-1.1.0.msi\">", "",
       base + "/wp-content/downloads/pkg-1.1.0.msi"},
      {"version and link", "Tarnwick CN v1.5.0 <a href='http://dl.test/t.exe'>", "1.5.0",
       "http://dl.test/t.exe"},
      {"nothing", "<html>nothing here</html>", "", ""},
      {"empty page", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    served = c.page;
    auto v = check_latest_version(base);
    ASSERT_TRUE(v.ok()) << v.error();
    EXPECT_EQ(v->version, c.version);
    EXPECT_EQ(v->download_url, c.url);
  }
}

TEST(DecodePageText, ByCharset) {
  // "最新版本：Tarnwick　CN　2.3" in GBK, with ideographic spaces.
  const std::string gbk =
      "\xD7\xEE\xD0\xC2\xB0\xE6\xB1\xBE\xA3\xBATarnwick\xA1\xA1"
      "CN\xA1\xA1"
      "2.3";
  EXPECT_EQ(decode_page_text(gbk, "text/html; charset=GBK"), "最新版本：Tarnwick\u3000CN\u30002.3");
  // The parameter name matches in any case, its quotes are dropped, and the gb2312 label reads the
  // same bytes as GBK.
  EXPECT_EQ(decode_page_text(gbk, "text/html; Charset=\"gb2312\""),
            "最新版本：Tarnwick\u3000CN\u30002.3");
  // Latin-1 labels read as windows-1252, as browsers do.
  EXPECT_EQ(decode_page_text("caf\xE9 \x80", "text/html;charset=iso-8859-1"), "café €");
  // No label, an unknown label, or UTF-8: malformed bytes become U+FFFD.
  EXPECT_EQ(decode_page_text("a\xFF"
                             "b",
                             std::nullopt),
            "a\uFFFDb");
  EXPECT_EQ(decode_page_text("a\xFF"
                             "b",
                             "text/html; charset=no-such-charset"),
            "a\uFFFDb");
  // A UTF-8 byte order mark overrides the label and is itself removed.
  EXPECT_EQ(decode_page_text("\xEF\xBB\xBFok", "text/html; charset=GBK"), "ok");
  // Bytes that do not form a GBK character are replaced too.
  EXPECT_EQ(decode_page_text("x\x81", "text/html; charset=gbk"), "x\uFFFD");
}

TEST(CheckLatestVersion, ReadsTheProductPage) {
  HttpStandIn server;
  const std::string gbk =
      "<p>\xD7\xEE\xD0\xC2 Tarnwick\xA1\xA1"
      "CN\xA1\xA1"
      "2.3</p>";
  server.set_handler([&](const test::RecordedRequest& r) {
    // A request for another path would not fail the fetch, since error pages are read too; it
    // would show as an empty version below.
    if (r.target != "/tarnwick-cn/") return StandInReply::text(404, "no");
    return StandInReply::text(200, gbk, "text/html; charset=gbk");
  });
  auto v = check_latest_version(server.base_url());
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(v->version, "2.3");
  EXPECT_EQ(v->download_url,
            server.base_url() + "/wp-content/downloads/Tarnwick%20CN_2.3_x64-setup.exe");
  // The link is put together from the version and not requested to see whether it exists.
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].method, "GET");
  EXPECT_FALSE(server.requests()[0].header("User-Agent").has_value());
}

TEST(CheckLatestVersion, ErrorPagesAreScannedToo) {
  HttpStandIn server;
  server.set_handler([](const test::RecordedRequest&) {
    return StandInReply::text(500, "down for maintenance, see v9.9.9", "text/html");
  });
  auto v = check_latest_version(server.base_url());
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(v->version, "9.9.9");

  server.set_handler([](const test::RecordedRequest&) { return StandInReply::text(404, "gone"); });
  v = check_latest_version(server.base_url());
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->version, "");
  EXPECT_EQ(v->download_url, "");
}

TEST(CheckLatestVersion, RedirectsUpToTen) {
  HttpStandIn server;
  int hops = 10;
  server.set_handler([&](const test::RecordedRequest& r) {
    const std::string t = r.target;
    // The number in the path is how many redirects have been followed: /r/7 gives 7 and leads to
    // /r/8. With hops at 10, the tenth redirect reaches /r/10, which answers with the page.
    const int n = t == "/tarnwick-cn/" ? 0 : std::stoi(t.substr(3));
    if (n < hops) return StandInReply::redirect(302, "/r/" + std::to_string(n + 1));
    return StandInReply::text(200, "Tarnwick CN v4.0.0");
  });
  auto v = check_latest_version(server.base_url());
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(v->version, "4.0.0");

  // Now /r/10 redirects once more, and that eleventh redirect is one too many.
  hops = 11;
  v = check_latest_version(server.base_url());
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().rfind("error sending request for url (", 0), 0u) << v.error();
}

TEST(CheckLatestVersion, TransportFailuresAreTheClientsText) {
  const std::string base = "http://127.0.0.1:" + std::to_string(test::unused_loopback_port());
  auto v = check_latest_version(base);
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error(), "error sending request for url (" + base + "/tarnwick-cn/)");

  HttpStandIn server;
  server.set_handler([](const test::RecordedRequest&) {
    StandInReply r = StandInReply::text(200, "Tarnwick CN v1.0");
    // The version may well have arrived before the connection closes, but an incomplete body is an
    // error and not a partial answer.
    r.close_mid_body = true;
    return r;
  });
  v = check_latest_version(server.base_url());
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error(), "request or response body error");
}

TEST(CheckLatestVersion, APageOverEightMebibytesIsNotReadToItsEnd) {
  HttpStandIn server;
  // The version stands at the very start, so the error shows that an oversized page is refused as
  // a whole, not searched up to the limit. The padding alone is 9,437,184 bytes against a limit of
  // 8,388,608.
  const std::string page = "Tarnwick CN v5.0.0 " + std::string(9u << 20, ' ');
  server.set_handler([&](const test::RecordedRequest&) { return StandInReply::text(200, page); });
  auto v = check_latest_version(server.base_url());
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error(), "响应过大 (超过 8 MiB)");
}

}  // namespace
}  // namespace tarnwick
