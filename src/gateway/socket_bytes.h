#pragma once
// What the kernel knows of a TCP connection: the count of what it has received,
// and whether its peer has closed. Kept apart from the rest of the gateway: the
// kernel's tcp_info, which holds them, cannot be declared where the C
// library's own (shorter) one is.
#include <cstdint>
#include <optional>

namespace tarnwick {

// Every byte the connection on `fd` received since it was opened, headers of
// TLS records and HTTP framing included; none when `fd` is no TCP socket.
std::optional<uint64_t> tcp_bytes_received(int fd);

// Whether the peer of the connection on `fd` has ended its side (its FIN or a
// reset has come), also while bytes it sent before are still unread; false
// when `fd` is no TCP socket.
bool tcp_peer_closed(int fd);

}  // namespace tarnwick
