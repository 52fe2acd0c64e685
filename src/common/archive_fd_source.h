#pragma once
// libarchive's read callbacks over a file descriptor.
#include <sys/types.h>

#include <cstddef>
#include <vector>

struct archive;

namespace tarnwick {

// Reads a descriptor with pread at this reader's own offset, so the readers
// (or passes) over one archive share the descriptor and never move each other.
struct ArchiveFdSource {
  ArchiveFdSource(int descriptor, size_t buffer_size) : fd(descriptor), buffer(buffer_size) {}
  int fd;
  off_t offset = 0;
  std::vector<char> buffer;
};

// Installs the read, seek and skip callbacks over `source` on `a`, before
// archive_read_open1; `source` must outlive the reader.
void set_archive_fd_source(struct archive* a, ArchiveFdSource& source);

}  // namespace tarnwick
