/*
 * Tries two Chinese Qt catalogues independently, so a failed load of one does not stop the other.
 */
#include "shell/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace tarnwick::shell {

void install_qt_translations() {
  const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  for (const char* catalogue : {"qtbase_zh_CN", "qtwebengine_zh_CN"}) {
    // Installing does not transfer ownership; the application as parent keeps the translator
    // alive.
    auto* t = new QTranslator(QCoreApplication::instance());
    if (t->load(QString::fromLatin1(catalogue), dir))
      QCoreApplication::installTranslator(t);
    else
      delete t;
  }
}

}  // namespace tarnwick::shell
