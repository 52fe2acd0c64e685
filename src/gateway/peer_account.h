#pragma once
// Which account owns the other end of a loopback TCP connection. The gateway
// puts the user's key on every request it forwards, so it serves the user's
// own account only: any other account on the machine can reach 127.0.0.1.
#include <netinet/in.h>
#include <sys/types.h>

#include <optional>

namespace tarnwick {

// The owner of the socket whose local end is `peer` and whose remote end is
// `local` (the two ends of an accepted connection, as seen from our side),
// asked of the kernel's socket diagnostics. None when the kernel cannot say,
// or the socket is gone or no longer a live connection. A thread that asks
// keeps its diagnostics socket open for its later questions.
std::optional<uid_t> loopback_peer_uid(const sockaddr_in& peer, const sockaddr_in& local);

// The same question read off /proc/net/tcp, where the kernel has no socket
// diagnostics; loopback_peer_uid falls back to it.
std::optional<uid_t> loopback_peer_uid_from_table(const sockaddr_in& peer,
                                                  const sockaddr_in& local);

}  // namespace tarnwick
