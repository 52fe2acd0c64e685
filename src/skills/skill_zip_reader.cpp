/*
 * Walks once, forwards, through the entries of a ZIP that lies in a file or in memory, using one
 * libarchive handle. A caller opens the input, calls next until it answers 0, and asks the
 * accessors about the entry that is current; going back takes a new reader. ArchiveFile owns the
 * descriptor the reader works on, so it has to outlive the reader.
 */
#include "skills/skill_zip_reader.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include "common/empty_zip.h"
#include "common/fs.h"
#include "common/utf8.h"

namespace tarnwick {

namespace {

constexpr size_t kReadBufferSize = 256 * 1024;

}  // namespace

// A failed open still gives an ArchiveFile; its error is kept and comes out when a ZipReader opens
// it.
ArchiveFile ArchiveFile::open(const std::filesystem::path& p) { return {p, open_regular_file(p)}; }

ArchiveFile::ArchiveFile(std::filesystem::path p, Result<int> fd) : path_(std::move(p)) {
  if (fd) {
    fd_ = *fd;
  } else {
    open_error_ = fd.error();
  }
}

ArchiveFile::~ArchiveFile() {
  if (fd_ >= 0) ::close(fd_);
}

ArchiveFile::ArchiveFile(ArchiveFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), open_error_(std::move(other.open_error_)) {
  // Leaves the moved-from object nothing to close; otherwise the descriptor would be closed twice.
  other.fd_ = -1;
}

// uselocale changes the calling thread only, so a reader must be destroyed on the thread that made
// it, and readers that overlap there in reverse order of creation.
ZipReader::ZipReader() {
  utf8_ = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (utf8_) previous_ = ::uselocale(utf8_);
  a_ = archive_read_new();
}

ZipReader::~ZipReader() {
  // Freed while source_ still exists, as members are destroyed only after this body.
  if (a_) archive_read_free(a_);
  if (utf8_) {
    ::uselocale(previous_);
    ::freelocale(utf8_);
  }
}

std::optional<ArchiveError> ZipReader::open(const ArchiveInput& input) {
  if (!a_) return ArchiveError{ArchiveFailure::not_archive, "", "out of memory"};
  if (input.file && input.file->fd() < 0)
    return ArchiveError{ArchiveFailure::open_file, "", input.file->open_error()};
  // The seekable reader goes by the central directory, which is what every
  // ZIP tool shows; the local headers of a crafted archive may say otherwise.
  archive_read_support_format_zip_seekable(a_);
  archive_read_set_options(a_, "zip:hdrcharset=CP437");
  int rc;
  if (input.file) {
    source_ = std::make_unique<ArchiveFdSource>(input.file->fd(), kReadBufferSize);
    set_archive_fd_source(a_, *source_);
    rc = archive_read_open1(a_);
  } else {
    // libarchive reads these bytes in place, so they must stay alive and unchanged as long as the
    // reader.
    rc = archive_read_open_memory(a_, input.bytes.data(), input.bytes.size());
  }
  if (rc != ARCHIVE_OK) {
    // The reader does not recognise an archive without entries; it is one
    // (and so holds no SKILL.md).
    if (input.file ? is_empty_zip_file(input.file->fd()) : is_empty_zip(input.bytes)) {
      empty_ = true;
      return std::nullopt;
    }
    // Makes a later next answer -1 without touching the handle.
    fatal_ = true;
    return ArchiveError{ArchiveFailure::not_archive, "", error()};
  }
  return std::nullopt;
}

// A warning still counts as a usable entry. After -1 the caller may go on to the next entry unless
// fatal() is true; from then on each call answers -1, so a loop that ignores fatal() would not
// end.
int ZipReader::next(ArchiveError& err) {
  if (empty_) return 0;
  if (fatal_) {
    err = ArchiveError{ArchiveFailure::read_entry, "", error()};
    return -1;
  }
  int rc = archive_read_next_header(a_, &entry_);
  if (rc == ARCHIVE_EOF) return 0;
  if (rc == ARCHIVE_OK || rc == ARCHIVE_WARN) return 1;
  if (rc == ARCHIVE_FATAL) fatal_ = true;
  err = ArchiveError{ArchiveFailure::read_entry, "", error()};
  return -1;
}

std::string ZipReader::name() const {
  if (!entry_) return {};
  if (const char* u = archive_entry_pathname_utf8(entry_)) return u;
  // Reached when the name has no UTF-8 form; the lossy text may differ from the stored bytes.
  if (const char* raw = archive_entry_pathname(entry_)) return utf8_lossy(raw);
  return {};
}

// Hard links count as well as symbolic ones.
bool ZipReader::is_link() const {
  return entry_ &&
         (archive_entry_filetype(entry_) == AE_IFLNK || archive_entry_symlink(entry_) != nullptr ||
          archive_entry_hardlink(entry_) != nullptr);
}

bool ZipReader::is_encrypted() const { return entry_ && archive_entry_is_encrypted(entry_); }

unsigned ZipReader::permissions() const {
  return entry_ ? static_cast<unsigned>(archive_entry_perm(entry_)) : 0644u;
}

// No value means the size is not stated, which is different from an entry of 0 bytes.
std::optional<uint64_t> ZipReader::declared_size() const {
  if (!entry_ || !archive_entry_size_is_set(entry_)) return std::nullopt;
  la_int64_t s = archive_entry_size(entry_);
  if (s < 0) return std::nullopt;
  return static_cast<uint64_t>(s);
}

std::string ZipReader::error() const {
  const char* e = a_ ? archive_error_string(a_) : nullptr;
  return e ? utf8_lossy(e) : "unknown archive error";
}

}  // namespace tarnwick
