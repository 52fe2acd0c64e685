#pragma once
// libarchive's ZIP reader, as the skills code uses it: entries in central
// directory order, names as UTF-8 (code page 437 for entries not flagged
// UTF-8), data in blocks. Internal to src/skills.
#include <locale.h>

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/archive_fd_source.h"
#include "skills/skill_archive.h"

struct archive;
struct archive_entry;

namespace tarnwick {

class ZipReader {
 public:
  ZipReader();
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  // open_file or not_archive on failure.
  std::optional<ArchiveError> open(const ArchiveInput& input);

  // 1: an entry is current; 0: no more entries; -1: the entry cannot be
  // opened (read_entry in `err`).
  int next(ArchiveError& err);
  bool fatal() const { return fatal_; }

  std::string name() const;
  bool is_link() const;
  bool is_encrypted() const;
  unsigned permissions() const;
  std::optional<uint64_t> declared_size() const;
  std::string error() const;
  struct archive* handle() const {
    return a_;
  }

 private:
  // Names are converted to the thread's locale charset; a UTF-8 locale for the
  // reader's lifetime makes that UTF-8 whatever the program's locale is.
  locale_t utf8_ = nullptr;
  locale_t previous_ = nullptr;
  struct archive* a_ = nullptr;
  struct archive_entry* entry_ = nullptr;
  // Reads the ArchiveFile's descriptor at this reader's own offset, so the
  // passes over one archive never move each other.
  std::unique_ptr<ArchiveFdSource> source_;
  bool fatal_ = false;
  bool empty_ = false;  // a valid archive without entries
};

}  // namespace tarnwick
