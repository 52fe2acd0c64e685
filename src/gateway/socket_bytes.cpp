#include "gateway/socket_bytes.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

namespace tarnwick {

std::optional<uint64_t> tcp_bytes_received(int fd) {
  tcp_info info{};
  socklen_t len = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 ||
      len < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
    return std::nullopt;
  return info.tcpi_bytes_received;
}

bool tcp_peer_closed(int fd) {
  // The kernel's connection states (neither header here names them): a FIN
  // received moves an open connection to CLOSE_WAIT, a reset to CLOSE.
  constexpr uint8_t kClose = 7, kCloseWait = 8, kLastAck = 9;
  tcp_info info{};
  socklen_t len = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 || len < 1) return false;
  return info.tcpi_state == kClose || info.tcpi_state == kCloseWait || info.tcpi_state == kLastAck;
}

}  // namespace tarnwick
