/*
 * Answers the web engine's requests for the front end under a private scheme and attaches a
 * content security policy to pages and scripts. A request enters requestStarted, which checks its
 * method and host, turns the URL path into a resource path, then reads that resource or builds the
 * stop page. HTML gets a policy tag listing hashes computed from the same body, while a script
 * carries its own policy inside the content type. The handler holds just the resource root, so
 * requests share no changing state, but the scheme has to be registered before the engine starts.
 */
#include "shell/scheme.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "app/app_setup.h"

namespace tarnwick::shell {

void register_app_scheme() {
  QWebEngineUrlScheme scheme(kAppScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
  // Secure: module scripts and the clipboard need a secure context.
  // CorsEnabled: module scripts are fetched in CORS mode.
  // Not a local scheme: the engine gives local pages an opaque origin for its
  // same-origin checks, and a page's workers must be of its own origin.
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalAccessAllowed |
                  QWebEngineUrlScheme::CorsEnabled);
  // Registration comes last because it takes the scheme as configured so far; flags set later
  // would not reach the engine.
  QWebEngineUrlScheme::registerScheme(scheme);
}

QUrl app_url(const QString& path, const QString& query) {
  QUrl u;
  u.setScheme(kAppScheme);
  u.setHost(kAppHost);
  // A URL with a host needs an absolute path, so "index.html" and "/index.html" both give
  // "/index.html", and an empty path gives "/".
  u.setPath(path.startsWith('/') ? path : "/" + path);
  if (!query.isEmpty()) u.setQuery(query);
  return u;
}

bool is_app_url(const QUrl& url) {
  return url.scheme() == QLatin1String(kAppScheme) && url.host() == QLatin1String(kAppHost);
}

QByteArray content_type_for(const QString& path) {
  static const QHash<QString, QByteArray> types = {
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"txt", "text/plain; charset=utf-8"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"wasm", "application/wasm"},
  };
  // Only the text after the last dot counts, in lower case: "app.min.JS" is looked up as "js". A
  // name without a dot has an empty suffix and gets the fallback.
  return types.value(QFileInfo(path).suffix().toLower(), "application/octet-stream");
}

QString content_security_policy(const QStringList& script_hashes) {
  QString scripts = "'self'";
  // CSP requires single quotes around each hash. With an empty list the directive stays
  // "script-src 'self'", which refuses every inline script.
  for (const auto& h : script_hashes) scripts += " '" + h + "'";
  return QStringList{
      "default-src 'self'",
      "script-src " + scripts,
      // Libraries of the page (the terminal view among them) add <style> elements.
      "style-src 'self' 'unsafe-inline'",
      // No remote images: an image address in a model's answer would be
      // fetched as soon as it is shown, carrying whatever the answer put in it.
      "img-src 'self' data: blob:",
      "font-src 'self' data:",
      "connect-src 'self' https:",
      "object-src 'none'",
      "base-uri 'self'",
      "form-action 'none'",
  }
      .join("; ");
}

QString script_security_policy() { return "default-src 'none'; script-src 'self'"; }

QByteArray script_reply_type(const QByteArray& content_type) {
  return content_type + "\nContent-Security-Policy: " + script_security_policy().toUtf8();
}

// Nothing is escaped here, so both parts must already be percent-encoded, without a leading "?".
// "a=1" and "renderer=stopped" give "a=1&renderer=stopped"; an empty query gives the item alone,
// with no stray "&".
QString with_query_item(const QString& query, const QString& item) {
  return query.isEmpty() ? item : query + "&" + item;
}

QByteArray renderer_ended_page(const QString& query) {
  // The relative link resolves against the stop page's own URL, so it stays on our scheme and
  // host.
  const QString again = "index.html?" + with_query_item(query, kLoadedFromStopPage);
  // Both values go into a single arg() call, which substitutes in one pass. With chained calls, an
  // escape such as %20 in the query would be taken for a place marker by the second call.
  return QString(
             "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
             "<title>%2</title><style>body{font-family:sans-serif;margin:48px;"
             "color:#333;line-height:1.6}a{color:#2563eb}</style></head><body>"
             "<h2>页面已停止</h2>"
             "<p>页面的渲染进程连续两次意外结束，已不再自动重新加载。</p>"
             "<p>当时正在显示的会话没有再次打开。</p>"
             "<p><a href=\"%1\">重新加载页面</a></p></body></html>")
      .arg(again.toHtmlEscaped(), QString::fromUtf8(kProductName.data(), kProductName.size()))
      .toUtf8();
}

QStringList inline_script_hashes(const QByteArray& html) {
  // The lazy body match ends at the nearest closing tag, so two scripts give two matches instead
  // of one that swallows the markup between them.
  static const QRegularExpression re(
      R"(<script(\s[^>]*)?>(.*?)</script\s*>)",
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
  static const QRegularExpression src(R"(\ssrc\s*=)", QRegularExpression::CaseInsensitiveOption);
  QStringList out;
  const QString text = QString::fromUtf8(html);
  for (auto it = re.globalMatch(text); it.hasNext();) {
    auto m = it.next();
    // A script with a source is covered by 'self' and needs no hash. The whitespace required
    // before "src" keeps an attribute such as data-src from counting.
    if (src.match(m.captured(1)).hasMatch()) continue;
    const QByteArray body = m.captured(2).toUtf8();
    if (body.trimmed().isEmpty()) continue;
    // The untrimmed body is hashed, since the browser hashes the text between the tags including
    // its outer whitespace; trimming above serves the emptiness test alone.
    out << "sha256-" + QString::fromLatin1(
                           QCryptographicHash::hash(body, QCryptographicHash::Sha256).toBase64());
  }
  return out;
}

QByteArray with_policy_meta(const QByteArray& html, const QString& policy) {
  QByteArray meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"" +
                    policy.toHtmlEscaped().toUtf8() + "\">";
  // Whitespace or ">" must follow the name, so a <header> element is not mistaken for the head.
  static const QRegularExpression head(R"(<head(\s[^>]*)?>)",
                                       QRegularExpression::CaseInsensitiveOption);
  const QString text = QString::fromUtf8(html);
  auto m = head.match(text);
  if (!m.hasMatch()) return meta + html;
  // The match offset counts UTF-16 units but insert() needs bytes, so the prefix is encoded again
  // to measure it. In "<!--é--><head>" the match ends at unit 14, which is byte 15.
  const qsizetype at = text.left(m.capturedEnd()).toUtf8().size();
  QByteArray out = html;
  out.insert(at, meta);
  return out;
}

AssetSchemeHandler::AssetSchemeHandler(QString resource_root, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), root_(std::move(resource_root)) {}

// Each path through here ends in exactly one fail() or one reply(), and the early exits return at
// once to keep it so.
void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (job->requestMethod() != "GET" || url.host() != QLatin1String(kAppHost)) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  // Decoding comes before the path checks, so an encoded "%2F..%2F" is seen as "/../" and refused.
  QString path = QUrl::fromPercentEncoding(url.path(QUrl::FullyEncoded).toUtf8());
  if (path.isEmpty() || path == "/") path = "/index.html";
  // Resource paths have no "..", but a cleaned path keeps lookups unambiguous.
  if (path.contains("/../") || path.endsWith("/..") || path.contains('\\')) {
    job->fail(QWebEngineUrlRequestJob::UrlInvalid);
    return;
  }
  QByteArray body;
  if (path == QLatin1String(kRendererEndedPath)) {
    // The query stays encoded because it is written back into a link.
    body = renderer_ended_page(url.query(QUrl::FullyEncoded));
  } else {
    // The path supplies the separating slash: ":/dist" and "/index.html" give ":/dist/index.html".
    QFile f(root_ + path);
    if (!f.open(QIODevice::ReadOnly)) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    body = f.readAll();
  }
  const QByteArray type = content_type_for(path);
  if (type.startsWith("text/html"))
    body = with_policy_meta(body, content_security_policy(inline_script_hashes(body)));
  // The engine reads the buffer after this method has returned, so the job owns it. The data must
  // be set before open(), since QBuffer ignores setData() while it is open.
  auto* buf = new QBuffer(job);
  buf->setData(body);
  buf->open(QIODevice::ReadOnly);
  job->reply(type.startsWith("text/javascript") ? script_reply_type(type) : type, buf);
}

}  // namespace tarnwick::shell
