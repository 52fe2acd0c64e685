// The reference for the start-up benchmark: a bare web view in a window of the
// same size, with the same scheme and a named profile, loading an empty page.
// With --program-renderer it draws the way the program chooses to (see
// shell/renderer.h), which leaves the page as the only difference between them.
#include <stdlib.h>
#include <QApplication>
#include <QDir>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <cstring>

#include "shell/renderer.h"
#include "shell/scheme.h"

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  tarnwick::shell::register_app_scheme();
  const bool program_renderer = argc > 1 && std::strcmp(argv[1], "--program-renderer") == 0;
  if (program_renderer) tarnwick::shell::choose_renderer_before_app();
  QApplication app(argc, argv);
  if (program_renderer) tarnwick::shell::renderer_chosen_after_app();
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
