#pragma once
// A native yes/no question over `main`, answered later, never blocking the
// event loop.
#include <chrono>
#include <functional>

#include "app/app_handle.h"

class QMessageBox;
class QWidget;

namespace tarnwick::shell {

class DesktopApp;

// How long "是" stays disabled after the question opens. The question comes
// when a page or a link asks, often while the user is typing into the page:
// keys meant for the page land in the dialog, and Tab then space would answer
// yes. Until then only "否" (the default) can be chosen, by key or click.
inline constexpr std::chrono::milliseconds kYesHeldBack{1000};

// `answer` runs once on the UI thread with the choice; closing the dialog
// counts as no. The text is shown as plain text, as it may come from a link
// that any web page can write. Call on the UI thread.
void ask_user(DesktopApp& desktop, const Confirmation& question, std::function<void(bool)> answer);

// The same over `parent` (none: a window of its own); answers the open box.
QMessageBox* open_question(QWidget* parent, const Confirmation& question,
                           std::function<void(bool)> answer,
                           std::chrono::milliseconds yes_held_back = kYesHeldBack);

}  // namespace tarnwick::shell
