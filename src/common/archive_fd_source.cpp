/*
 * Feeds libarchive from a file descriptor through read, seek and skip callbacks that share the
 * offset in one ArchiveFdSource. Reads use pread at that offset, so a seek or skip merely changes
 * a number and the next read starts there.
 */
#include "common/archive_fd_source.h"

#include <archive.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/fs.h"

namespace tarnwick {

namespace {

la_ssize_t source_read(struct archive* a, void* data, const void** out) {
  auto* s = static_cast<ArchiveFdSource*>(data);
  for (;;) {
    ssize_t n = ::pread(s->fd, s->buffer.data(), s->buffer.size(), s->offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      archive_set_error(a, errno, "%s", os_error_text(errno).c_str());
      return -1;
    }
    // n is 0 at the end of the file, which libarchive takes as the end of input. The pointer
    // handed out refers to the source's one buffer, which the next read overwrites.
    s->offset += n;
    *out = s->buffer.data();
    return n;
  }
}

la_int64_t source_seek(struct archive*, void* data, la_int64_t offset, int whence) {
  auto* s = static_cast<ArchiveFdSource*>(data);
  off_t base = 0;
  if (whence == SEEK_CUR) {
    base = s->offset;
  } else if (whence == SEEK_END) {
    // fstat, not lseek: the descriptor's own file offset is shared and stays put.
    struct stat st {};
    if (::fstat(s->fd, &st) != 0) return ARCHIVE_FATAL;
    base = st.st_size;
  }
  // Refused before offset changes. With a 100-byte file, SEEK_END and -22 give 78.
  if (base + offset < 0) return ARCHIVE_FATAL;
  s->offset = base + offset;
  return s->offset;
}

la_int64_t source_skip(struct archive*, void* data, la_int64_t request) {
  static_cast<ArchiveFdSource*>(data)->offset += request;
  return request;
}

}  // namespace

void set_archive_fd_source(struct archive* a, ArchiveFdSource& source) {
  archive_read_set_read_callback(a, source_read);
  archive_read_set_seek_callback(a, source_seek);
  archive_read_set_skip_callback(a, source_skip);
  archive_read_set_callback_data(a, &source);
}

}  // namespace tarnwick
