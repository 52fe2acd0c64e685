// Commands the end-to-end suite uses to answer the native confirmation and file
// dialogs and to move and inspect windows as a user would. Compiled only with
// the CMake option TARNWICK_E2E_HOOKS and registered only under TARNWICK_E2E_HOOKS=1.
#include <QApplication>
#include <QDropEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <QWebEngineView>
#include <QWindow>

#include "shell/app_window.h"
#include "shell/desktop_app.h"

namespace tarnwick::shell {

namespace {

ojson& last_confirmation() {
  static ojson seen;
  return seen;
}

DesktopApp* desktop_of(const Args& a) {
  auto* handle = dynamic_cast<ShellAppHandle*>(&a.app());
  if (!handle) return nullptr;
  std::lock_guard<std::mutex> lock(handle->link()->mutex);
  return handle->link()->app;
}

}  // namespace

void register_e2e_window_commands(CommandTable& t) {
  // Answers the open confirmation and replies with the text it showed.
  t.add({"e2e_answer_dialog", Mode::Sync, {boolean("accept"), app()}, [](const Args& a) -> Reply {
           for (QWidget* w : QApplication::topLevelWidgets()) {
             auto* box = qobject_cast<QMessageBox*>(w);
             if (!box || !box->isVisible() || box->objectName() != "tarnwick-confirmation")
               continue;
             const std::string text = box->text().toStdString();
             const auto role =
                 a.boolean("accept") ? QMessageBox::AcceptRole : QMessageBox::RejectRole;
             for (QAbstractButton* b : box->buttons())
               if (box->buttonRole(b) == role) {
                 // A user cannot press a button that is still held back either.
                 if (!b->isEnabled()) return Err("the answer is not yet allowed");
                 b->click();
                 return ojson(text);
               }
           }
           return Err("no confirmation is open");
         }});
  // A confirmation the page asks for holds the page (and every page of its
  // renderer) until it is answered, so no page can call for the answer then:
  // this arms a timer that answers the next one and keeps what it showed for
  // e2e_last_confirmation.
  t.add({"e2e_arm_confirmation", Mode::Sync, {boolean("accept")}, [](const Args& a) -> Reply {
           const bool accept = a.boolean("accept");
           last_confirmation() = ojson(nullptr);
           auto* timer = new QTimer(qApp);
           timer->setInterval(100);
           QObject::connect(timer, &QTimer::timeout, timer, [timer, accept] {
             for (QWidget* w : QApplication::topLevelWidgets()) {
               auto* box = qobject_cast<QMessageBox*>(w);
               if (!box || !box->isVisible() || box->objectName() != "tarnwick-confirmation")
                 continue;
               const auto role = accept ? QMessageBox::AcceptRole : QMessageBox::RejectRole;
               QAbstractButton* answer = nullptr;
               for (QAbstractButton* b : box->buttons())
                 if (box->buttonRole(b) == role) answer = b;
               // Held back for a moment after the box opens: tried again on the
               // next tick.
               if (answer && !answer->isEnabled()) return;
               ojson o = ojson::object();
               o["title"] = box->windowTitle().toStdString();
               o["text"] = box->text().toStdString();
               ojson buttons = ojson::array();
               for (QAbstractButton* b : box->buttons()) buttons.push_back(b->text().toStdString());
               o["buttons"] = buttons;
               last_confirmation() = o;
               if (answer) answer->click();
               timer->deleteLater();
               return;
             }
           });
           timer->start();
           return ojson(nullptr);
         }});
  t.add({"e2e_last_confirmation", Mode::Sync, {}, [](const Args&) -> Reply {
           return last_confirmation();
         }});
  // Drops local files on a window's web view as a drag would end: a drag
  // entering the view's render widget, then the drop, through Qt's own delivery
  // (a drop without the enter before it is never delivered).
  t.add({"e2e_drop_files",
         Mode::Sync,
         {text("label"), any("paths"), app()},
         [](const Args& a) -> Reply {
           DesktopApp* d = desktop_of(a);
           AppWindow* w = d ? d->window(a.text("label")) : nullptr;
           if (!w) return Err("no such window");
           const auto& paths = a.any("paths");
           if (!paths.is_array()) return Err("paths must be a list");
           QList<QUrl> urls;
           for (const auto& p : paths)
             if (p.is_string())
               urls << QUrl::fromLocalFile(QString::fromStdString(p.get<std::string>()));
           QWidget* target = w->view()->focusProxy() ? w->view()->focusProxy() : w->view();
           QMimeData data;
           data.setUrls(urls);
           const QPoint at = target->rect().center();
           QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
           QCoreApplication::sendEvent(target, &enter);
           QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
           QCoreApplication::sendEvent(target, &drop);
           return ojson(enter.isAccepted() && drop.isAccepted());
         }});
  // Picks `path` in the open file dialog (an empty path cancels it) and replies
  // with the dialog's title.
  t.add({"e2e_answer_file_dialog", Mode::Sync, {text("path")}, [](const Args& a) -> Reply {
           for (QWidget* w : QApplication::topLevelWidgets()) {
             auto* dialog = qobject_cast<QFileDialog*>(w);
             if (!dialog || !dialog->isVisible()) continue;
             const std::string title = dialog->windowTitle().toStdString();
             if (a.text("path").empty()) {
               dialog->reject();
               return ojson(title);
             }
             // Typed into the name field as a user would; the dialog reads an
             // absolute path there as it stands.
             auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
             if (!edit) return Err("the file dialog has no name field");
             edit->setText(QString::fromStdString(a.text("path")));
             QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
             return ojson(title);
           }
           return Err("no file dialog is open");
         }});
  // What the open file dialog proposes, without answering it: a test checks
  // the suggested name, the mode and the filter before it picks a file.
  t.add({"e2e_file_dialog_state", Mode::Sync, {}, [](const Args&) -> Reply {
           for (QWidget* w : QApplication::topLevelWidgets()) {
             auto* dialog = qobject_cast<QFileDialog*>(w);
             if (!dialog || !dialog->isVisible()) continue;
             ojson o = ojson::object();
             o["title"] = dialog->windowTitle().toStdString();
             o["save"] = dialog->acceptMode() == QFileDialog::AcceptSave;
             o["proposed"] = dialog->selectedFiles().value(0).toStdString();
             o["filter"] = dialog->selectedNameFilter().toStdString();
             ojson buttons = ojson::array();
             for (QPushButton* b : dialog->findChildren<QPushButton*>())
               if (b->isVisible()) buttons.push_back(b->text().toStdString());
             o["buttons"] = buttons;
             return o;
           }
           return Err("no file dialog is open");
         }});
  t.add({"e2e_minimize_window", Mode::Sync, {text("label"), app()}, [](const Args& a) -> Reply {
           DesktopApp* d = desktop_of(a);
           AppWindow* w = d ? d->window(a.text("label")) : nullptr;
           if (!w) return Err("no such window");
           w->showMinimized();
           return ojson(nullptr);
         }});
  // Uses the tray as a user would: "click" is a left click on the icon, any
  // other text picks the menu item of that label.
  t.add({"e2e_use_tray", Mode::Sync, {text("action"), app()}, [](const Args& a) -> Reply {
           DesktopApp* d = desktop_of(a);
           if (!d || !d->tray() || !d->tray_menu()) return Err("no tray");
           const QString action = QString::fromStdString(a.text("action"));
           if (action == "click") {
             emit d->tray()->activated(QSystemTrayIcon::Trigger);
             return ojson(nullptr);
           }
           for (QAction* item : d->tray_menu()->actions())
             if (item->text() == action) {
               item->trigger();
               return ojson(nullptr);
             }
           return Err("no such tray item");
         }});
  t.add({"e2e_move_window",
         Mode::Sync,
         {text("label"), i32("x"), i32("y"), app()},
         [](const Args& a) -> Reply {
           DesktopApp* d = desktop_of(a);
           AppWindow* w = d ? d->window(a.text("label")) : nullptr;
           if (!w) return Err("no such window");
           w->move(a.i32("x"), a.i32("y"));
           return ojson(nullptr);
         }});
  t.add({"e2e_window_state", Mode::Sync, {text("label"), app()}, [](const Args& a) -> Reply {
           DesktopApp* d = desktop_of(a);
           AppWindow* w = d ? d->window(a.text("label")) : nullptr;
           if (!w) return ojson(nullptr);
           const QRect f = w->frameGeometry();
           const qreal r = w->devicePixelRatioF();
           QWindow* h = w->windowHandle();
           const Qt::WindowFlags flags = h ? h->flags() : w->windowFlags();
           ojson o = ojson::object();
           o["x"] = qRound(f.x() * r);
           o["y"] = qRound(f.y() * r);
           o["innerWidth"] = qRound(w->width() * r);
           o["innerHeight"] = qRound(w->height() * r);
           o["logicalWidth"] = w->width();
           o["logicalHeight"] = w->height();
           o["visible"] = w->isVisible();
           o["minimized"] = w->isMinimized();
           // What the window system was asked for, beside the widget's own flag.
           o["windowMinimized"] = h ? h->windowStates().testFlag(Qt::WindowMinimized) : false;
           o["title"] = w->windowTitle().toStdString();
           o["frameless"] = flags.testFlag(Qt::FramelessWindowHint);
           o["onTop"] = flags.testFlag(Qt::WindowStaysOnTopHint);
           o["tool"] = (flags & Qt::WindowType_Mask) == Qt::Tool;
           return o;
         }});
}

}  // namespace tarnwick::shell
