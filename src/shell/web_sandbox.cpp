/*
 * Predicts from the user id and environment whether the web engine would refuse to open a window,
 * and tells the user when it would. The two checks only read their inputs, while the report
 * creates its own short-lived application.
 */
#include "shell/web_sandbox.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <string>

#include "app/app_setup.h"
#include "platform/window_list.h"

namespace tarnwick::shell {

namespace {

// The engine splits its flags at single spaces and takes a switch with one
// dash or two, with or without a value; a lone "--" ends the switches.
bool flags_switch_sandbox_off(std::string_view flags) {
  while (!flags.empty()) {
    const size_t space = flags.find(' ');
    std::string_view token = flags.substr(0, space);
    // Without a further space the rest becomes empty and the loop ends. Doubled spaces give an
    // empty token, which is skipped.
    flags = space == std::string_view::npos ? std::string_view() : flags.substr(space + 1);
    if (token == "--") return false;
    if (token.starts_with("--"))
      token.remove_prefix(2);
    else if (token.starts_with("-"))
      token.remove_prefix(1);
    else
      continue;
    // The value is not read, so "--no-sandbox=0" counts as well, but "--no-sandbox-x" does not.
    if (token == "no-sandbox" || token.starts_with("no-sandbox=")) return true;
  }
  return false;
}

}  // namespace

bool web_sandbox_switched_off(const Env& env) {
  if (env.get("QTWEBENGINE_DISABLE_SANDBOX")) return true;
  auto flags = env.get("QTWEBENGINE_CHROMIUM_FLAGS");
  return flags && flags_switch_sandbox_off(*flags);
}

bool web_sandbox_blocks_window(uid_t uid, const Env& env) {
  return uid == 0 && !web_sandbox_switched_off(env);
}

void report_web_sandbox_blocks_window(int argc, char** argv, std::ostream& err) {
  err << kRootSandboxText << std::endl;
  // Checked before QApplication is built, because that ends the process when it cannot reach a
  // display.
  const HeldDisplay display;
  if (!display.ok()) return;
  QApplication app(argc, argv);
  QMessageBox box(
      QMessageBox::Critical,
      QString::fromUtf8(kProductName.data(), static_cast<qsizetype>(kProductName.size())),
      QString::fromUtf8(kRootSandboxText.data(), static_cast<qsizetype>(kRootSandboxText.size())),
      QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

}  // namespace tarnwick::shell
