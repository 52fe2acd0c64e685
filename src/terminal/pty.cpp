#include "terminal/pty.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "common/fs.h"
#include "platform/paths.h"

namespace tarnwick {

Result<PtyPair> open_pty(uint16_t cols, uint16_t rows) {
  // Not forkpty/openpty: both hand back a master without close-on-exec, which
  // every child started meanwhile by another thread would inherit, and a pty
  // whose master stays open in a stranger never reports the end of its shell.
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return Err(os_error_text(errno));
  auto fail = [master](int err) -> Result<PtyPair> {
    ::close(master);
    return Err(os_error_text(err));
  };
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0) return fail(errno);
  char name[128];
  if (int rc = ::ptsname_r(master, name, sizeof name); rc != 0) return fail(rc);
  // Writes poll for room themselves; the reader never blocks a pool thread.
  int flags = ::fcntl(master, F_GETFL);
  if (flags < 0 || ::fcntl(master, F_SETFL, flags | O_NONBLOCK) != 0) return fail(errno);
  // The view decodes UTF-8, so the line discipline must too: without IUTF8 an
  // erase in a line being typed removes one byte of a multi-byte character.
  struct termios tio {};
  if (::tcgetattr(master, &tio) != 0) return fail(errno);
  tio.c_iflag |= IUTF8;
  if (::tcsetattr(master, TCSANOW, &tio) != 0) return fail(errno);
  struct winsize ws {};
  ws.ws_col = cols;
  ws.ws_row = rows;
  if (::ioctl(master, TIOCSWINSZ, &ws) != 0) return fail(errno);
  return PtyPair{master, name};
}

std::string session_shell(const Env& env) {
  if (auto s = env.get("SHELL"); s && !s->empty()) return *s;
  if (auto user = user_entry(); user && !user->shell.empty()) return user->shell;
  return "/bin/sh";
}

}  // namespace tarnwick
