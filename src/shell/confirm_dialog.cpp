/*
 * Asks a yes/no question in a native box and hands the choice to a callback, returning to the
 * caller at once. ask_user picks the main window as parent and leaves the rest to open_question,
 * which makes "no" the default and the escape choice and enables "yes" only after a delay. The box
 * deletes itself once closed.
 */
#include "shell/confirm_dialog.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <memory>

#include "shell/app_window.h"
#include "shell/desktop_app.h"

namespace tarnwick::shell {

QMessageBox* open_question(QWidget* parent, const Confirmation& question,
                           std::function<void(bool)> answer,
                           std::chrono::milliseconds yes_held_back) {
  auto* box = new QMessageBox(QMessageBox::Question, QString::fromStdString(question.title),
                              QString::fromStdString(question.text), QMessageBox::NoButton, parent);
  // The end-to-end suite finds the dialog by this name.
  box->setObjectName("tarnwick-confirmation");
  box->setTextFormat(Qt::PlainText);
  QPushButton* yes = box->addButton(QString::fromStdString(question.yes), QMessageBox::AcceptRole);
  QPushButton* no = box->addButton(QString::fromStdString(question.no), QMessageBox::RejectRole);
  box->setDefaultButton(no);
  box->setEscapeButton(no);
  // A disabled button takes neither focus nor keys nor clicks.
  yes->setEnabled(false);
  // Tied to the button, so the timer is dropped if the box is closed and deleted before it fires.
  QTimer::singleShot(yes_held_back, yes, [yes] { yes->setEnabled(true); });
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
  auto answered = std::make_shared<bool>(false);
  QObject::connect(box, &QMessageBox::finished, box, [box, yes, answer, answered](int) {
    if (*answered) return;
    *answered = true;
    // Closing the box by escape or its frame is not a click on `yes`, so it answers false.
    answer(box->clickedButton() == yes);
  });
  box->open();
  return box;
}

void ask_user(DesktopApp& desktop, const Confirmation& question, std::function<void(bool)> answer) {
  // Null if there is no main window; the box then stands alone and is modal to the whole
  // application.
  AppWindow* parent = desktop.window("main");
  open_question(parent, question, std::move(answer));
}

}  // namespace tarnwick::shell
