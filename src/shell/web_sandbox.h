#pragma once
// The web engine cannot run its sandbox for root. It then ends the whole
// process from inside its own start, after the window was made, with one line
// in its log; the program checks before anything is shown and says why, and
// how to start it after all.
#include <sys/types.h>

#include <ostream>
#include <string_view>

#include "common/env.h"

namespace tarnwick::shell {

inline constexpr std::string_view kRootSandboxText =
    "Tarnwick 无法以 root 身份打开窗口：网页引擎的沙箱不支持 root。请以普通用户运行，"
    "或设置环境变量 QTWEBENGINE_DISABLE_SANDBOX=1 关闭沙箱（页面将不再隔离）后再启动";

// As the engine decides it: its variable is set, whatever its value, or its
// flags variable carries the switch. The switch among the program's own
// arguments does not reach the engine.
bool web_sandbox_switched_off(const Env& env);

// `uid` is the real user id, the one the engine looks at.
bool web_sandbox_blocks_window(uid_t uid, const Env& env);

// The line on standard error and, when a display can be reached, the same text
// in a native dialog that the user closes. Before any QApplication exists.
void report_web_sandbox_blocks_window(int argc, char** argv, std::ostream& err);

}  // namespace tarnwick::shell
