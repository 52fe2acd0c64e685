/*
 * Pins the exact strings that pages and scripts of the app's own URL scheme are served with. The
 * page tests follow one chain: inline_script_hashes reads the HTML, content_security_policy puts
 * the hashes into script-src, and with_policy_meta writes a policy into the page. Scripts go
 * another way, their policy being joined to the content type by script_reply_type. The functions
 * are called directly, with no window or engine running.
 */
#include "shell/scheme.h"

#include <gtest/gtest.h>

namespace tarnwick::shell {
namespace {

TEST(AppScheme, ContentTypesFollowTheExtension) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-3f2a.js", "text/javascript; charset=utf-8"},
      {"/assets/chunk.MJS", "text/javascript; charset=utf-8"},
      {"/assets/index.css", "text/css; charset=utf-8"},
      {"/logos/openai.svg", "image/svg+xml"},
      {"/icons/codex.png", "image/png"},
      {"/favicon.ico", "image/x-icon"},
      {"/fonts/a.woff2", "font/woff2"},
      {"/data.json", "application/json"},
      {"/LICENSE", "application/octet-stream"},
      {"/archive.tar.gz", "application/octet-stream"},
  };
  // Case does not matter, so .MJS counts as JavaScript. A name without an extension, or with an
  // unknown one, still gets a type: application/octet-stream.
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path), QByteArray(c.type)) << c.path;
}

TEST(AppScheme, OnlyOurSchemeAndHostCount) {
  EXPECT_TRUE(is_app_url(app_url("index.html")));
  EXPECT_EQ(app_url("index.html", "window=skill-overlay").toString(),
            "tarnwick-app://localhost/index.html?window=skill-overlay");
  // Scheme and host must both match: here the host differs, and in the https case below only the
  // scheme does.
  EXPECT_FALSE(is_app_url(QUrl("tarnwick-app://elsewhere/index.html")));
  EXPECT_FALSE(is_app_url(QUrl("tarnwick://install?slug=x")));
  EXPECT_FALSE(is_app_url(QUrl("https://localhost/index.html")));
  EXPECT_FALSE(is_app_url(QUrl("file:///index.html")));
}

TEST(PagePolicy, InlineScriptsAreAllowedByHashOnly) {
  // Five script elements give two hashes. The two with src are skipped, even the one with a blank
  // body, and so is the inline one that holds only a space. A browser hashes the text between the
  // tags as it stands, so the newlines, the indent and the UTF-8 bytes of the second script all
  // count.
  const QByteArray html =
      "<html><head><script>document.documentElement.dataset.theme=\"dark\";</script>"
      "<SCRIPT type=\"text/javascript\">\n  window.\xe5\x90\x8d=1;\n</SCRIPT>"
      "<script src=\"./theme-init.js\"></script><script type=\"module\" src=\"x.js\"> </script>"
      "<script> </script></head></html>";
  const QStringList hashes = inline_script_hashes(html);
  EXPECT_EQ(hashes, (QStringList{"sha256-nNoDk1IArGcpZ7jex4gHehJ95Th18XJDNaT2EIlmtkw=",
                                 "sha256-MPNnRKV2qvQZcMyXks36+ajftw9xMGQ0KwiPe41HTVY="}));
  const QString policy = content_security_policy(hashes);
  EXPECT_TRUE(
      policy.startsWith("default-src 'self'; script-src 'self' "
                        "'sha256-nNoDk1IArGcpZ7jex4gHehJ95Th18XJDNaT2EIlmtkw=' "
                        "'sha256-MPNnRKV2qvQZcMyXks36+ajftw9xMGQ0KwiPe41HTVY='; "))
      << policy.toStdString();
  // No remote images: an answer's image address would be fetched on sight.
  for (const char* part :
       {"object-src 'none'", "img-src 'self' data: blob:;", "connect-src 'self' https:"})
    EXPECT_TRUE(policy.contains(part)) << part;
  EXPECT_FALSE(policy.contains("unsafe-eval"));
  // Split at "; ", field 1 is the second directive: without hashes it must end right after 'self',
  // with no empty quotes left over.
  EXPECT_EQ(content_security_policy({}).section("; ", 1, 1), "script-src 'self'");
}

// A policy in a meta element governs only what comes after it in the document, so a script placed
// earlier would run unchecked.
TEST(PagePolicy, MetaGoesBeforeTheFirstScript) {
  const QString policy = "default-src 'self'";
  const QByteArray meta =
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'self'\">";
  struct Case {
    QByteArray in, out;
  } cases[] = {
      {"<!doctype html><html><head lang=\"zh\"><script src=a.js></script></head></html>",
       "<!doctype html><html><head lang=\"zh\">" + meta +
           "<script src=a.js></script></head></html>"},
      {"<HTML><HEAD><title>\xe6\x8a\x80</title></HEAD>",
       "<HTML><HEAD>" + meta + "<title>\xe6\x8a\x80</title></HEAD>"},
      // <header> is not <head>; a page without a head gets the policy first.
      {"<body><header>x</header><script>1</script></body>",
       meta + "<body><header>x</header><script>1</script></body>"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(with_policy_meta(c.in, policy), c.out) << c.in.toStdString();
}

TEST(ScriptPolicy, ScriptsCarryAPolicyOfTheirOwnAfterTheirType) {
  // A worker runs under its script's policy: our scripts only, no fetch, no eval.
  EXPECT_EQ(script_security_policy(), "default-src 'none'; script-src 'self'");
  // The newline puts the policy on a header line of its own after the type, both in one byte
  // array.
  EXPECT_EQ(script_reply_type(content_type_for("/assets/markdown.worker-x.js")),
            QByteArray("text/javascript; charset=utf-8\nContent-Security-Policy: default-src "
                       "'none'; script-src 'self'"));
}

TEST(RendererEnded, ThePageSaysWhatHappenedAndLinksToTheWindowsPage) {
  const QString plain = QString::fromUtf8(renderer_ended_page({}));
  EXPECT_TRUE(plain.contains(QString::fromUtf8("页面的渲染进程连续两次意外结束")))
      << plain.toStdString();
  EXPECT_TRUE(plain.contains(QString::fromUtf8("当时正在显示的会话没有再次打开")));
  // Loaded from there, the page opens neither the view nor the session it had.
  EXPECT_TRUE(plain.contains("<a href=\"index.html?renderer=stopped\">")) << plain.toStdString();
  EXPECT_FALSE(plain.contains("<script"));
  // The query is the window's own, percent-encoded; it stays inside the attribute.
  const QString overlay =
      QString::fromUtf8(renderer_ended_page("window=skill-overlay&x=%22%3E\"<b>"));
  // What is already percent-encoded stays so (%22%3E), while the raw characters are escaped for
  // HTML: & becomes &amp;, the quote &quot; and <b> &lt;b&gt;. An unescaped quote would end the
  // href early. The stopped marker is added after the window's query with an &, but stands alone
  // when that query is empty, as above.
  EXPECT_TRUE(
      overlay.contains("<a href=\"index.html?window=skill-overlay&amp;x=%22%3E&quot;&lt;b&gt;&amp;"
                       "renderer=stopped\">"))
      << overlay.toStdString();
}

}  // namespace
}  // namespace tarnwick::shell
