#pragma once
// The native question before the page changes a setting that decides where a
// secret goes or which code runs; the page cannot answer it itself.
#include <string>

#include "lib/dispatcher.h"

namespace tarnwick {

inline constexpr const char* kSettingChangeRefusedText = "用户取消了设置修改";
inline constexpr const char* kSettingQuestionOpenText =
    "另一项设置修改正在等待确认，请先回答已打开的对话框";

// The refusal of a value that holds the layout control `c` (a line break, a
// direction override): such a value could make the question say something
// other than what would be stored.
std::string refused_setting_value_text(char32_t c);

// Answers the call once the user has: a yes stores the value, a no (or a
// dialog that could not be shown) stores nothing. One such question is open
// in the program at a time; a call that comes meanwhile is refused at once
// with kSettingQuestionOpenText. Returns at once: no thread waits for the
// user.
void change_setting_when_allowed(const Args& a, const std::string& key, const std::string& value);

}  // namespace tarnwick
