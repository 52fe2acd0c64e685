#pragma once
// The scheme our pages are served from. Everything the page loads comes from
// the resources compiled into the program; nothing is read from disk.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

namespace tarnwick::shell {

inline constexpr const char* kAppScheme = "tarnwick-app";
inline constexpr const char* kAppHost = "localhost";
// Not a file of the front end: the handler writes this page itself.
inline constexpr const char* kRendererEndedPath = "/renderer-ended.html";

// Must run before the QApplication exists.
void register_app_scheme();

// tarnwick-app://localhost/<path>[?query]
QUrl app_url(const QString& path, const QString& query = {});
bool is_app_url(const QUrl& url);

// Content type from the file's extension; unknown ones are served as bytes.
QByteArray content_type_for(const QString& path);

// The policy for our pages. Inline scripts of the embedded pages are allowed by
// their hashes ("sha256-..."), everything else only from our scheme.
// The page calls https services whose address is a setting (the maker's site)
// and GitHub's search, so connections are limited to https and our scheme.
QString content_security_policy(const QStringList& script_hashes);

// The policy a script is served with. It is the one a worker started from it
// runs under (the page's own policy stays with the page): our scripts and
// nothing else, so no fetch, no import from elsewhere and no eval.
QString script_security_policy();

// What the handler gives the engine as the content type of a script. Qt 6.4's
// request job cannot add a response header, but the engine writes the type
// into the response's header block as it is given, so the policy travels as a
// line after it. Only our own fixed texts go there.
QByteArray script_reply_type(const QByteArray& content_type);

// Added to a window's query when its page is loaded after its renderer ended,
// so that the page opens neither the view it was showing then nor, from the
// stop page, the session.
inline constexpr const char* kReloadedAfterEnd = "renderer=ended";
inline constexpr const char* kLoadedFromStopPage = "renderer=stopped";
QString with_query_item(const QString& query, const QString& item);

// The page a window shows once its renderer has ended twice in a row: what
// happened, and a link that loads the window's page (with its `query`, as
// percent-encoded, and kLoadedFromStopPage) again.
QByteArray renderer_ended_page(const QString& query);

// Hashes of the inline <script> bodies of a page, in CSP source form.
QStringList inline_script_hashes(const QByteArray& html);

// The page with a CSP <meta> placed right after <head> (before any script),
// or at the very start when the page has no <head>.
QByteArray with_policy_meta(const QByteArray& html, const QString& policy);

class AssetSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  // `resource_root` like ":/dist"; a request for "/" serves "/index.html".
  explicit AssetSchemeHandler(QString resource_root, QObject* parent = nullptr);
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  QString root_;
};

}  // namespace tarnwick::shell
