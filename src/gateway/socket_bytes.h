#pragma once
// The kernel's count of what a TCP connection has received. Kept apart from
// the rest of the gateway: the kernel's tcp_info, which holds the count, cannot
// be declared where the C library's own (shorter) one is.
#include <cstdint>
#include <optional>

namespace tarnwick {

// Every byte the connection on `fd` received since it was opened, headers of
// TLS records and HTTP framing included; none when `fd` is no TCP socket.
std::optional<uint64_t> tcp_bytes_received(int fd);

}  // namespace tarnwick
