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
