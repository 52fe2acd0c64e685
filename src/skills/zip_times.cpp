#include "skills/zip_times.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <string_view>

#include "common/fs.h"

namespace tarnwick {

namespace {

constexpr uint32_t kLocalSig = 0x04034b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kZip64LocatorSig = 0x07064b50;
constexpr uint32_t kZip64EndSig = 0x06064b50;
constexpr size_t kEndSize = 22;
constexpr size_t kCentralSize = 46;

uint16_t get16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) |
                               static_cast<unsigned char>(b[at + 1]) << 8);
}
uint32_t get32(std::string_view b, size_t at) {
  return get16(b, at) | static_cast<uint32_t>(get16(b, at + 2)) << 16;
}
uint64_t get64(std::string_view b, size_t at) {
  return get32(b, at) | static_cast<uint64_t>(get32(b, at + 4)) << 32;
}
void put16(std::string& b, size_t at, uint16_t v) {
  b[at] = static_cast<char>(v & 0xff);
  b[at + 1] = static_cast<char>(v >> 8);
}

Result<std::string> read_at(int fd, uint64_t offset, size_t size) {
  std::string out(size, '\0');
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd, out.data() + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err(os_error_text(errno));
    if (n == 0) return Err("unexpected end of archive");
    done += static_cast<size_t>(n);
  }
  return out;
}

Status write_at(int fd, uint64_t offset, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n =
        ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err(os_error_text(errno));
    done += static_cast<size_t>(n);
  }
  return {};
}

struct Directory {
  uint64_t offset = 0;
  uint64_t size = 0;
  uint64_t entries = 0;
};

Result<Directory> find_directory(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Err(os_error_text(errno));
  auto file_size = static_cast<uint64_t>(st.st_size);
  if (file_size < kEndSize) return Err("not a ZIP archive");
  // The end record sits at the very end, followed only by a comment of at most
  // 65535 bytes.
  uint64_t tail_size = std::min<uint64_t>(file_size, kEndSize + 0xffff);
  auto tail = read_at(fd, file_size - tail_size, static_cast<size_t>(tail_size));
  if (!tail) return Err(tail.error());
  size_t at = tail->size() - kEndSize;
  while (get32(*tail, at) != kEndSig) {
    if (at == 0) return Err("not a ZIP archive");
    --at;
  }
  Directory d{get32(*tail, at + 16), get32(*tail, at + 12), get16(*tail, at + 10)};
  uint64_t end_offset = file_size - tail_size + at;
  if (d.offset == 0xffffffff || d.size == 0xffffffff || d.entries == 0xffff) {
    if (end_offset < 20) return Err("damaged ZIP64 end record");
    auto locator = read_at(fd, end_offset - 20, 20);
    if (!locator) return Err(locator.error());
    if (get32(*locator, 0) != kZip64LocatorSig) return Err("damaged ZIP64 end record");
    auto end64 = read_at(fd, get64(*locator, 8), 56);
    if (!end64) return Err(end64.error());
    if (get32(*end64, 0) != kZip64EndSig) return Err("damaged ZIP64 end record");
    d = Directory{get64(*end64, 48), get64(*end64, 40), get64(*end64, 32)};
  }
  if (d.offset + d.size > file_size) return Err("damaged central directory");
  return d;
}

// A local header offset that does not fit 32 bits lives in the ZIP64 extra
// field, after the sizes that did not fit either.
Result<uint64_t> local_offset(std::string_view entry, std::string_view extra) {
  uint64_t offset = get32(entry, 42);
  if (offset != 0xffffffff) return offset;
  size_t skip = (get32(entry, 24) == 0xffffffff ? 8 : 0) + (get32(entry, 20) == 0xffffffff ? 8 : 0);
  for (size_t at = 0; at + 4 <= extra.size();) {
    uint16_t id = get16(extra, at);
    uint16_t len = get16(extra, at + 2);
    if (id == 0x0001 && skip + 8 <= len && at + 4 + len <= extra.size()) {
      return get64(extra, at + 4 + skip);
    }
    at += 4 + static_cast<size_t>(len);
  }
  return Err("damaged ZIP64 extra field");
}

}  // namespace

DosTime dos_time_utc(std::chrono::system_clock::time_point t) {
  std::time_t secs =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  std::tm tm{};
  if (!::gmtime_r(&secs, &tm) || tm.tm_year < 80) return DosTime{0, (1 << 5) | 1};
  if (tm.tm_year > 207) return DosTime{(23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31};
  return DosTime{static_cast<uint16_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2),
                 static_cast<uint16_t>((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday)};
}

Status set_zip_entry_times(int fd, DosTime t) {
  auto dir = find_directory(fd);
  if (!dir) return Err(dir.error());
  auto central = read_at(fd, dir->offset, static_cast<size_t>(dir->size));
  if (!central) return Err(central.error());
  std::string& cd = *central;
  size_t at = 0;
  for (uint64_t i = 0; i < dir->entries; ++i) {
    if (at + kCentralSize > cd.size() || get32(cd, at) != kCentralSig) {
      return Err("damaged central directory");
    }
    size_t name_len = get16(cd, at + 28);
    size_t extra_len = get16(cd, at + 30);
    size_t comment_len = get16(cd, at + 32);
    size_t next = at + kCentralSize + name_len + extra_len + comment_len;
    if (next > cd.size()) return Err("damaged central directory");
    auto offset =
        local_offset(std::string_view(cd).substr(at, kCentralSize),
                     std::string_view(cd).substr(at + kCentralSize + name_len, extra_len));
    if (!offset) return Err(offset.error());
    auto sig = read_at(fd, *offset, 4);
    if (!sig) return Err(sig.error());
    if (get32(*sig, 0) != kLocalSig) return Err("damaged local header");
    std::string stamp(4, '\0');
    put16(stamp, 0, t.time);
    put16(stamp, 2, t.date);
    if (auto w = write_at(fd, *offset + 10, stamp); !w) return w;
    put16(cd, at + 12, t.time);
    put16(cd, at + 14, t.date);
    at = next;
  }
  return write_at(fd, dir->offset, cd);
}

}  // namespace tarnwick
