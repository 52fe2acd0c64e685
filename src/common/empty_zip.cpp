/*
 * Decides from raw bytes whether an archive is only an end record; the descriptor version checks
 * type and size first, then reads everything and asks the byte version.
 */
#include "common/empty_zip.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace tarnwick {

namespace {

constexpr size_t kRecord = 22;                // the record without its comment
constexpr size_t kMaxFile = kRecord + 65535;  // the longest comment

// Little-endian: bytes 05 01 give 261. The caller makes sure that at + 1 is in range.
uint16_t u16(std::string_view s, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) |
                               (static_cast<unsigned char>(s[at + 1]) << 8));
}

}  // namespace

bool is_empty_zip(std::string_view bytes) {
  if (bytes.size() < kRecord || bytes.size() > kMaxFile) return false;
  if (bytes.substr(0, 4) != std::string_view("PK\x05\x06", 4)) return false;
  // Disk numbers, entry counts, directory size and offset: all zero.
  for (size_t i = 4; i < 20; ++i)
    if (bytes[i] != 0) return false;
  // The comment length must cover exactly what follows the record: 25 bytes need a length of 3, so
  // trailing data is refused.
  return u16(bytes, 20) == bytes.size() - kRecord;
}

bool is_empty_zip_file(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Checked before allocating, so the buffer never passes 65557 bytes.
  if (st.st_size < static_cast<off_t>(kRecord) || st.st_size > static_cast<off_t>(kMaxFile))
    return false;
  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return is_empty_zip(bytes);
}

}  // namespace tarnwick
