#include "shell/confirm_dialog.h"

#include <QMessageBox>
#include <QPushButton>
#include <memory>

#include "shell/app_window.h"
#include "shell/desktop_app.h"

namespace tarnwick::shell {

void ask_user(DesktopApp& desktop, const QString& title, const QString& text,
              std::function<void(bool)> answer) {
  AppWindow* parent = desktop.window("main");
  auto* box = new QMessageBox(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
  // The end-to-end suite finds the dialog by this name.
  box->setObjectName("tarnwick-confirmation");
  box->setTextFormat(Qt::PlainText);
  QPushButton* yes = box->addButton(QString::fromUtf8("安装"), QMessageBox::AcceptRole);
  QPushButton* no = box->addButton(QString::fromUtf8("取消"), QMessageBox::RejectRole);
  box->setDefaultButton(no);
  box->setEscapeButton(no);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
  auto answered = std::make_shared<bool>(false);
  QObject::connect(box, &QMessageBox::finished, box, [box, yes, answer, answered](int) {
    if (*answered) return;
    *answered = true;
    answer(box->clickedButton() == yes);
  });
  box->open();
}

}  // namespace tarnwick::shell
