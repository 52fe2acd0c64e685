#pragma once
// The program's 32 x 32 window and tray icon, drawn rather than shipped as a file.
#include <QIcon>

namespace tarnwick::shell {

QIcon default_window_icon();

}  // namespace tarnwick::shell
