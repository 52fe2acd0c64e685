/*
 * Builds a top-level window around one web page and decides what that page may navigate to, ask
 * the user or receive by drag and drop. The constructor sets up the view, the page, the script
 * channel and the injected scripts, but requests no page; load() does that, so the first document
 * already finds them. When the renderer ends, the restart tracker chooses between a reload and the
 * stop page. Focus, move and resize events go to the program's window handler under the window's
 * label, while dropped files reach the page through the bridge. release_web() takes the web
 * objects down and must run while the profile still exists.
 */
#include "shell/app_window.h"

#include <iostream>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QMimeData>
#include <QMoveEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "app/window_ops.h"
#include "shell/bridge.h"
#include "shell/scheme.h"

namespace tarnwick::shell {

namespace {
constexpr int kReloadAfterCrashMs = 500;
}  // namespace

AppPage::AppPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
  // target=_blank and window.open: web links go to the browser, nothing opens here.
  connect(this, &QWebEnginePage::newWindowRequested, this, [](QWebEngineNewWindowRequest& req) {
    const QUrl u = req.requestedUrl();
    if (u.scheme() == "http" || u.scheme() == "https")
      (void)open_with_desktop(u.toString(QUrl::FullyEncoded).toStdString());
  });
}

// Returning false leaves the current page in place. A clicked https link is refused here but
// opened in the browser; a script that sets the location to the same address is refused and opens
// nothing.
bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool main_frame) {
  if (is_app_url(url)) return true;
  const QString scheme = url.scheme();
  // Inline data and blob documents are accepted in subframes only, because in the main frame they
  // would replace the program's own page.
  if (scheme == "about" || (!main_frame && (scheme == "data" || scheme == "blob"))) return true;
  if (type == NavigationTypeLinkClicked && (scheme == "http" || scheme == "https"))
    (void)open_with_desktop(url.toString(QUrl::FullyEncoded).toStdString());
  return false;
}

namespace {

// A page without a view yields null, and the dialog then opens without a parent.
QWidget* page_parent(QWebEnginePage* page) {
  QWidget* view = QWebEngineView::forPage(page);
  return view ? view->window() : nullptr;
}

// The page waits for the answer, as the JavaScript calls require.
bool ask_for_page(QWebEnginePage* page, const QString& text, bool with_cancel) {
  QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(kProductName.data(), kProductName.size()),
                  text, QMessageBox::NoButton, page_parent(page));
  // The end-to-end suite finds the box by this name.
  box.setObjectName("tarnwick-confirmation");
  // The text comes from the page; Qt's automatic format would render anything resembling HTML as
  // markup instead of showing it literally.
  box.setTextFormat(Qt::PlainText);
  QPushButton* ok = box.addButton(QString::fromUtf8("确定"), QMessageBox::AcceptRole);
  QPushButton* cancel =
      with_cancel ? box.addButton(QString::fromUtf8("取消"), QMessageBox::RejectRole) : nullptr;
  box.setDefaultButton(ok);
  // Escape counts as Cancel where there is one, so a confirm answers false. An alert has only the
  // OK button, and its answer is ignored.
  box.setEscapeButton(cancel ? cancel : ok);
  box.exec();
  return box.clickedButton() == ok;
}

}  // namespace

void AppPage::javaScriptAlert(const QUrl&, const QString& text) { ask_for_page(this, text, false); }

bool AppPage::javaScriptConfirm(const QUrl&, const QString& text) {
  return ask_for_page(this, text, true);
}

// Cancelling returns false and leaves `result` untouched, which keeps it distinct from accepting
// an empty text: that returns true with an empty string.
bool AppPage::javaScriptPrompt(const QUrl&, const QString& text, const QString& value,
                               QString* result) {
  QInputDialog dialog(page_parent(this));
  dialog.setWindowTitle(QString::fromUtf8(kProductName.data(), kProductName.size()));
  dialog.setLabelText(text);
  dialog.setTextValue(value);
  dialog.setOkButtonText(QString::fromUtf8("确定"));
  dialog.setCancelButtonText(QString::fromUtf8("取消"));
  if (dialog.exec() != QDialog::Accepted) return false;
  if (result) *result = dialog.textValue();
  return true;
}

// --------------------------------------------------------------- AppWindow

AppWindow::AppWindow(const WindowSpec& spec, quint64 serial, DesktopApp* app)
    : QWidget(nullptr), spec_(spec), serial_(serial), app_(app) {
  // Closing the window also deletes it, so a pointer to it must not be used after the close has
  // been processed.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(spec.title);
  Qt::WindowFlags flags = Qt::Window;
  if (!spec.decorations) flags |= Qt::FramelessWindowHint;
  if (spec.always_on_top) flags |= Qt::WindowStaysOnTopHint;
  if (!spec.in_taskbar) flags |= Qt::Tool;
  setWindowFlags(flags);
  if (spec.min_width > 0 || spec.min_height > 0) setMinimumSize(spec.min_width, spec.min_height);
  resize(spec.width, spec.height);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  view_ = new QWebEngineView(this);
  page_ = new AppPage(app->profile(), view_);
  if (spec.background_rgba) {
    // The colour is packed as 0xRRGGBBAA: 0x1E2030FF gives red 30, green 32, blue 48 and alpha
    // 255. Page and widget both get it, so the area behind the page matches.
    const unsigned c = *spec.background_rgba;
    QColor bg((c >> 24) & 0xff, (c >> 16) & 0xff, (c >> 8) & 0xff, c & 0xff);
    page_->setBackgroundColor(bg);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, bg);
    setPalette(pal);
    setAutoFillBackground(true);
  }
  page_->settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
  page_->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  view_->setPage(page_);
  layout->addWidget(view_);
  // A renderer that dies leaves the window blank and the program without a
  // way to reach it: the page starts again (it knows not to reopen what it
  // was drawing then). Paced, so a page that dies at start is no busy loop;
  // one that dies again soon after is not loaded a third time but says why.
  connect(page_, &QWebEnginePage::renderProcessTerminated, this,
          [this](QWebEnginePage::RenderProcessTerminationStatus status, int code) {
            if (status == QWebEnginePage::NormalTerminationStatus) return;
            using AfterEnd = PageRestarts::AfterEnd;
            // The choice is made at the moment the renderer ends, and the timer carries it by
            // value, so the delay does not count towards the time the tracker sees.
            const AfterEnd next = restarts_.after_end(std::chrono::steady_clock::now());
            std::cerr << "[shell] the page of " << spec_.label << " ended (status "
                      << static_cast<int>(status) << ", code " << code << "); "
                      << (next == AfterEnd::reload ? "reloading"
                          : next == AfterEnd::stop
                              ? "ended again soon after its reload; not reloading"
                              : "the stop page ended; showing it again")
                      << std::endl;
            QTimer::singleShot(kReloadAfterCrashMs, this, [this, next] {
              // release_web() may have run during the delay while the window itself still exists.
              // If the window is gone, the timer's context object has already cancelled the call.
              if (!page_) return;
              if (next == AfterEnd::reload)
                page_->load(app_url(spec_.page, with_query_item(spec_.query, kReloadedAfterEnd)));
              else
                page_->load(app_url(kRendererEndedPath, spec_.query));
            });
          });
  // The stop page's link is the user's own reload; what ends soon after it
  // still counts as ending again.
  connect(page_, &QWebEnginePage::urlChanged, this, [this](const QUrl& url) {
    // The first load and the automatic reload pass here too, not just a return from the stop page;
    // only the stop page's own path is excluded.
    if (is_app_url(url) && url.path() != QLatin1String(kRendererEndedPath))
      restarts_.loaded_from_stop_page(std::chrono::steady_clock::now());
  });

  bridge_ = new Bridge(this, app);
  channel_ = new QWebChannel(page_);
  channel_->registerObject("tarnwick", bridge_);
  page_->setWebChannel(channel_);

  QWebEngineScript shim;
  shim.setName("tarnwick-bridge");
  // Runs before the page's own scripts, and in their world, so they can use what it defines. It
  // stays in the page's collection and therefore runs again after a reload.
  shim.setInjectionPoint(QWebEngineScript::DocumentCreation);
  shim.setWorldId(QWebEngineScript::MainWorld);
  shim.setRunsOnSubFrames(false);
  shim.setSourceCode(bridge_script_source());
  page_->scripts().insert(shim);
  if (!spec.init_script.isEmpty()) {
    QWebEngineScript init;
    init.setName("tarnwick-window-init");
    init.setInjectionPoint(QWebEngineScript::DocumentCreation);
    init.setWorldId(QWebEngineScript::MainWorld);
    init.setRunsOnSubFrames(false);
    init.setSourceCode(spec.init_script);
    page_->scripts().insert(init);
  }

  if (spec.centred) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      // The available area leaves out panels and taskbars. With 1920x1040 at the origin the centre
      // is (959, 519), so an 800x600 window moves to (559, 219).
      const QRect avail = screen->availableGeometry();
      move(avail.center() - QPoint(spec.width / 2, spec.height / 2));
    }
  }
  watch_drops();
}

AppWindow::~AppWindow() { release_web(); }

void AppWindow::load() { page_->load(app_url(spec_.page, spec_.query)); }

// Clearing both pointers makes a second call do nothing, which the destructor relies on after the
// desktop's call at shut-down. From then on view() and page() return null.
void AppWindow::release_web() {
  // The page before the view that shows it, both before the profile.
  if (view_) {
    view_->setPage(nullptr);
    delete page_;
    page_ = nullptr;
    delete view_;
    view_ = nullptr;
  }
}

// Callers pass a WindowEventKind as an int, and it is cast back here. `focused` has meaning for
// Focus events only; moves and resizes pass false whatever the real state.
void AppWindow::window_event(int kind, bool focused) {
  WindowEvent ev;
  ev.kind = static_cast<WindowEventKind>(kind);
  ev.focused = focused;
  auto handle = app_->handle_for(spec_.label);
  on_main_window_event(*handle, spec_.label, ev);
}

void AppWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Qt sends this event both when activation is gained and when it is lost, so the direction is
  // read from isActiveWindow().
  if (event->type() == QEvent::ActivationChange)
    window_event(static_cast<int>(WindowEventKind::Focus), isActiveWindow());
}

void AppWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  window_event(static_cast<int>(WindowEventKind::Moved), false);
}

void AppWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  window_event(static_cast<int>(WindowEventKind::Resized), false);
}

void AppWindow::watch_drops() {
  // Drops land on the view's render widget; catching them there keeps the view
  // from navigating to the file and gives the page the paths instead.
  view_->installEventFilter(this);
  for (QObject* child : view_->children())
    if (child->isWidgetType()) child->installEventFilter(this);
  // The focus proxy need not be a direct child of the view. If it was already covered by the loop,
  // installing the filter again only moves it to the front; it does not run twice.
  if (QWidget* proxy = view_->focusProxy()) proxy->installEventFilter(this);
}

bool AppWindow::eventFilter(QObject* watched, QEvent* event) {
  // The view can gain child widgets after watch_drops() has run, and without this step drops on
  // them would bypass the filter.
  if (event->type() == QEvent::ChildAdded && watched == view_) {
    auto* ce = static_cast<QChildEvent*>(event);
    if (ce->child()->isWidgetType()) ce->child()->installEventFilter(this);
  }
  // Web addresses in a mixed drag are skipped: two files and an https link give two paths.
  auto local_files = [](const QMimeData* m) {
    QStringList paths;
    if (m && m->hasUrls())
      for (const QUrl& u : m->urls())
        if (u.isLocalFile()) paths << u.toLocalFile();
    return paths;
  };
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      // Drag-enter and drag-move events both derive from QDropEvent, so one cast serves both.
      auto* de = static_cast<QDropEvent*>(event);
      // A drag without local files, such as selected text, falls through to the view's normal
      // handling.
      if (local_files(de->mimeData()).isEmpty()) break;
      de->acceptProposedAction();
      return true;
    }
    case QEvent::Drop: {
      auto* de = static_cast<QDropEvent*>(event);
      QStringList paths = local_files(de->mimeData());
      if (paths.isEmpty()) break;
      de->acceptProposedAction();
      // Returning true after the signal consumes the drop, so the view never handles the files
      // itself.
      emit bridge_->fileDrop(paths);
      return true;
    }
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace tarnwick::shell
