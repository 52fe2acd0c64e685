#pragma once

namespace tarnwick::shell {

// Qt's own texts (file dialogs, message-box buttons) in Chinese, like the page
// around them. Missing catalogues leave Qt's English; call after QApplication.
void install_qt_translations();

}  // namespace tarnwick::shell
