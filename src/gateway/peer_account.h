#pragma once
// Which account owns the other end of a loopback TCP connection. The gateway
// puts the user's key on every request it forwards, so it serves the user's
// own account only: any other account on the machine can reach 127.0.0.1.
//
// Only a full socket names its owner: one that a process still holds (it has
// an inode) in a state of a live connection. A caller that closed before it
// was looked up leaves an entry that reports uid 0 and inode 0, root's uid,
// and is never taken for an answer. A caller on an IPv6 socket reaching the
// IPv4 listener through ::ffff:127.0.0.1 is found under its mapped address.
#include <netinet/in.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

// What the kernel's socket diagnostics say of the socket whose local end is
// `peer` and whose remote end is `local` (the two ends of an accepted
// connection, as seen from our side).
struct PeerDiagnosis {
  enum class Answer {
    owner,        // a full socket, owned by `uid`
    none,         // no full socket: gone, closing, or not a connection
    unavailable,  // the kernel has no diagnostics to ask: read the table
  };
  Answer answer = Answer::unavailable;
  uid_t uid = 0;
};

// Two system calls; a thread that asks keeps its diagnostics socket open for
// its later questions.
PeerDiagnosis loopback_peer_from_diagnostics(const sockaddr_in& peer, const sockaddr_in& local);

// Whether a process still holds the other end of the accepted IPv4 loopback
// connection `fd`, as the diagnostics tell: a caller that only ended its
// sending side does, one that closed does not. False when they cannot tell.
bool loopback_peer_holds_socket(int fd);

// The same question read off the kernel's socket tables (/proc/net/tcp and
// /proc/net/tcp6), for a kernel without socket diagnostics. It blocks for as
// long as the tables take to read, and reads no more than a bounded number of
// rows of each.
std::optional<uid_t> loopback_peer_uid_from_table(const sockaddr_in& peer,
                                                  const sockaddr_in& local);

// The diagnostics, then the tables when there are none. Blocking: for callers
// off the gateway's loops.
std::optional<uid_t> loopback_peer_uid(const sockaddr_in& peer, const sockaddr_in& local);

// The tables read on a thread of their own: `done` runs there, once. Questions
// that come while a read is under way are answered together by the next one.
void loopback_peer_uid_from_table_async(const sockaddr_in& peer, const sockaddr_in& local,
                                        std::function<void(std::optional<uid_t>)> done);

// For tests: whether the diagnostics are asked at all (when not, every look-up
// reads the tables), and which tables are read.
void set_peer_diagnostics_enabled(bool enabled);
void set_peer_tables(std::vector<std::string> paths);

}  // namespace tarnwick
