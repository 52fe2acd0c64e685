#pragma once
// A native yes/no question over `main`, answered later, never blocking the
// event loop.
#include <functional>

#include "app/app_handle.h"

namespace tarnwick::shell {

class DesktopApp;

// `answer` runs once on the UI thread with the choice; closing the dialog
// counts as no. The text is shown as plain text, as it may come from a link
// that any web page can write. Call on the UI thread.
void ask_user(DesktopApp& desktop, const Confirmation& question, std::function<void(bool)> answer);

}  // namespace tarnwick::shell
