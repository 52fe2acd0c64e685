// The native question driven by key presses, as typing meant for the page
// reaches it when it opens over the page.
#include "shell/confirm_dialog.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace tarnwick::shell {
namespace {

QApplication& gui() {
  static QApplication* app = [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The offscreen platform says so for every window it shows.
    static const QtMessageHandler earlier = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
          if (msg.contains("propagateSizeHints")) return;
          if (earlier) earlier(type, ctx, msg);
        });
    static int argc = 1;
    static char name[] = "confirm-dialog-test";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *app;
}

struct Asked {
  QMessageBox* box = nullptr;
  std::shared_ptr<std::optional<bool>> answer = std::make_shared<std::optional<bool>>();

  explicit Asked(std::chrono::milliseconds held_back = kYesHeldBack) {
    gui();
    Confirmation q{"修改设置", "设置: web_base_url\n新值: https://x"};
    box = open_question(
        nullptr, q, [a = answer](bool yes) { *a = yes; }, held_back);
    QApplication::setActiveWindow(box);
    QApplication::processEvents();
  }
  ~Asked() {
    if (!answer->has_value()) box->reject();
    QApplication::processEvents();
  }

  QPushButton* button(QMessageBox::ButtonRole role) const {
    for (QAbstractButton* b : box->buttons())
      if (box->buttonRole(b) == role) return qobject_cast<QPushButton*>(b);
    return nullptr;
  }

  // A key typed while the box has the input, to whatever holds the focus in it.
  void type(Qt::Key key) const {
    if (answer->has_value()) return;
    QWidget* to = box->focusWidget() ? box->focusWidget() : box;
    const QString text = key == Qt::Key_Space ? " " : key == Qt::Key_Return ? "\r" : "";
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(to, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
    if (!answer->has_value())
      QApplication::sendEvent(box->focusWidget() ? box->focusWidget() : box, &up);
    QApplication::processEvents();
  }
};

TEST(ConfirmDialog, KeysTypedAsItOpensNeverAnswerYes) {
  const std::vector<std::vector<Qt::Key>> typed = {
      {Qt::Key_Tab, Qt::Key_Space},
      {Qt::Key_Tab, Qt::Key_Return},
      {Qt::Key_Backtab, Qt::Key_Space},
      {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Space},
      {Qt::Key_Return},
  };
  for (const auto& keys : typed) {
    Asked q;
    for (Qt::Key k : keys) q.type(k);
    EXPECT_NE(*q.answer, std::optional<bool>(true)) << keys.size() << " keys";
  }
  // Nor does a click before the moment is over; "否" is there at once.
  Asked clicked;
  clicked.button(QMessageBox::AcceptRole)->click();
  QApplication::processEvents();
  EXPECT_FALSE(clicked.answer->has_value());
  clicked.button(QMessageBox::RejectRole)->click();
  QApplication::processEvents();
  EXPECT_EQ(*clicked.answer, std::optional<bool>(false));
}

TEST(ConfirmDialog, OnceTheMomentIsOverYesCanBeChosenByKeyOrClick) {
  for (bool by_key : {true, false}) {
    Asked q(std::chrono::milliseconds(20));
    QPushButton* yes = q.button(QMessageBox::AcceptRole);
    for (int i = 0; i < 1000 && !yes->isEnabled(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      QApplication::processEvents();
    }
    ASSERT_TRUE(yes->isEnabled());
    // The default stays "否": Return alone would still say no.
    EXPECT_TRUE(q.button(QMessageBox::RejectRole)->isDefault());
    if (by_key) {
      q.type(Qt::Key_Tab);
      q.type(Qt::Key_Space);
    } else {
      yes->click();
      QApplication::processEvents();
    }
    EXPECT_EQ(*q.answer, std::optional<bool>(true)) << (by_key ? "by key" : "by click");
  }
}

}  // namespace
}  // namespace tarnwick::shell
