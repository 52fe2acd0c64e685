/*
 * Sets the process-wide SIGPIPE action to ignore, without installing a handler function.
 */
#include "common/signals.h"

#include <signal.h>

namespace tarnwick {

void ignore_sigpipe() {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGPIPE, &sa, nullptr);
}

}  // namespace tarnwick
