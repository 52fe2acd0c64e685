// The reference for the start-up benchmark: a bare web view in a window of the
// same size, with the same scheme and a named profile, loading an empty page.
#include <stdlib.h>
#include <QApplication>
#include <QDir>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include "shell/scheme.h"

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  tarnwick::shell::register_app_scheme();
  QApplication app(argc, argv);
  auto* profile = new QWebEngineProfile("bare-view", &app);
  profile->setPersistentStoragePath(QDir::homePath() + "/.bare-view/storage");
  profile->setCachePath(QDir::homePath() + "/.bare-view/cache");
  auto* handler = new tarnwick::shell::AssetSchemeHandler(":/bare", &app);
  profile->installUrlSchemeHandler(tarnwick::shell::kAppScheme, handler);
  auto* view = new QWebEngineView();
  auto* page = new QWebEnginePage(profile, view);
  view->setPage(page);
  view->resize(1100, 720);
  page->load(tarnwick::shell::app_url("index.html"));
  view->show();
  int rc = app.exec();
  delete view;
  delete profile;
  return rc;
}
