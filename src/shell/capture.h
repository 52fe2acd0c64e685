#pragma once
// The desktop's screens for the capture commands, through Qt.
#include <memory>

#include "app/window_ops.h"

namespace tarnwick::shell {

// Needs the QGuiApplication; every call runs on the UI thread.
std::shared_ptr<ScreenSource> qt_screen_source();

}  // namespace tarnwick::shell
