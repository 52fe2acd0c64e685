/*
 * Lists the members of a ZIP file and hands out their contents as XmlText, pulled piece by piece
 * through libarchive. Opening walks every header once to record the names; after that, each single
 * lookup and each bulk visit starts its own reader on the same descriptor and walks the headers
 * again. The pull behind each text checks the size caps and UTF-8 before any byte reaches a
 * scanner, and reports failure by throwing. Decompressed bytes add up in one counter per archive
 * object, so reading a member twice counts twice.
 */
#include "binary_parser/zip_members.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <optional>

#include "common/archive_fd_source.h"
#include "common/empty_zip.h"
#include "common/fs.h"
#include "common/utf8.h"

namespace tarnwick {

namespace {

constexpr size_t kPieceSize = 64 * 1024;

struct ArchiveDeleter {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<struct archive, ArchiveDeleter>;

// A reader over the whole archive, ZIP only, central directory first. Each
// reader has its own offset into the shared descriptor (pread), so several
// readers of one archive never disturb each other.
Result<ArchivePtr> open_reader(ArchiveFdSource& src) {
  ArchivePtr a(archive_read_new());
  if (!a) return Err("out of memory");
  archive_read_support_format_zip_seekable(a.get());
  set_archive_fd_source(a.get(), src);
  if (archive_read_open1(a.get()) != ARCHIVE_OK) {
    const char* e = archive_error_string(a.get());
    return Err(e ? e : "not a ZIP archive");
  }
  return a;
}

std::string entry_name(struct archive_entry* e) {
  // The first call yields null when the name cannot be expressed in the current locale, hence the
  // second attempt. An entry with neither form gets the empty name.
  const char* n = archive_entry_pathname(e);
  if (!n) n = archive_entry_pathname_utf8(e);
  return n ? n : "";
}

std::string reader_error(struct archive* a, const char* fallback) {
  const char* e = archive_error_string(a);
  return e ? e : fallback;
}

// Length of an incomplete UTF-8 sequence at the end of `s` that the next piece
// may still complete (0 when the end is a character boundary or plainly bad).
size_t incomplete_tail(std::string_view s) {
  // Looks back at most three bytes for a lead byte. For E2 82, the lead is found at back = 2 and
  // needs 3, so 2 bytes are held; for E2 82 AC, back is 3 and the answer is 0.
  size_t n = s.size();
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    auto c = static_cast<unsigned char>(s[n - back]);
    if ((c & 0xC0) == 0x80) continue;
    size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return need > back ? back : 0;
  }
  return 0;
}

// Streams one member's bytes, checked as UTF-8 piece by piece.
class MemberPull {
 public:
  MemberPull(struct archive* a, size_t member_cap, size_t* total, size_t total_cap)
      : a_(a), member_cap_(member_cap), total_(total), total_cap_(total_cap) {}

  bool operator()(std::string& out) {
    if (done_) return false;
    char piece[kPieceSize];
    la_ssize_t n;
    do {
      n = archive_read_data(a_, piece, sizeof piece);
    } while (n == ARCHIVE_RETRY);
    // Warnings are negative too, so here they end the read, although the header loops let them
    // pass.
    if (n < 0) throw MemberReadError(reader_error(a_, "read error"));
    if (n == 0) {
      done_ = true;
      // Bytes still carried at the end belong to a character that was never completed.
      if (!carry_.empty()) throw MemberReadError("stream did not contain valid UTF-8");
      return false;
    }
    size_t got = static_cast<size_t>(n);
    read_ += got;
    *total_ += got;
    // Exactly the cap is still accepted. The check comes before the append, so the piece that
    // crosses it never reaches the text.
    if (read_ > member_cap_)
      throw MemberReadError("member larger than " + std::to_string(member_cap_ >> 20) +
                            " MiB when decompressed");
    if (*total_ > total_cap_)
      throw MemberReadError("archive larger than " + std::to_string(total_cap_ >> 20) +
                            " MiB when decompressed");
    // The carried bytes go in front of the new ones, so a character split between two reads is
    // checked whole. A very short read may add nothing to `out` and still answer true, because
    // more can follow.
    carry_.append(piece, got);
    size_t keep = incomplete_tail(carry_);
    std::string_view whole(carry_.data(), carry_.size() - keep);
    if (!is_valid_utf8(whole)) throw MemberReadError("stream did not contain valid UTF-8");
    out.append(whole);
    carry_.erase(0, whole.size());
    return true;
  }

 private:
  struct archive* a_;
  size_t member_cap_;
  size_t* total_;
  size_t total_cap_;
  size_t read_ = 0;
  std::string carry_;
  bool done_ = false;
};

// A reader and its source kept alive together for a member handed out alone.
struct OpenMember {
  // Declaration order matters: destruction runs backwards, so the reader is freed before the
  // source it reads from.
  std::unique_ptr<ArchiveFdSource> src;
  ArchivePtr a;
  std::optional<MemberPull> pull;
};

}  // namespace

Result<std::unique_ptr<ZipArchive>> ZipArchive::open(const std::string& path, ZipLimits limits) {
  auto fd = open_regular_file(path);
  if (!fd) return Err("文件打开失败: " + fd.error());
  // From here the object owns the descriptor, and every return below closes it or passes it on.
  std::unique_ptr<ZipArchive> zip(new ZipArchive(*fd, limits));
  ArchiveFdSource src(*fd, kPieceSize);
  auto a = open_reader(src);
  if (!a) {
    // The reader does not recognise an archive without entries; it has no members.
    if (is_empty_zip_file(*fd)) return zip;
    return Err("ZIP 解析失败: " + a.error());
  }
  struct archive_entry* e = nullptr;
  for (;;) {
    int r = archive_read_next_header(a->get(), &e);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return Err("ZIP 解析失败: " + reader_error(a->get(), "bad entry"));
    std::string name = entry_name(e);
    // Duplicate names stay in the list but collapse in the set. The insert has to come before the
    // move empties `name`.
    zip->name_set_.insert(name);
    zip->names_.push_back(std::move(name));
  }
  return zip;
}

ZipArchive::~ZipArchive() { ::close(fd_); }

Result<std::unique_ptr<XmlText>> ZipArchive::open_member(std::string_view name) {
  auto src = std::make_unique<ArchiveFdSource>(fd_, kPieceSize);
  auto a = open_reader(*src);
  if (!a) return Err(a.error());
  struct archive_entry* e = nullptr;
  for (;;) {
    int r = archive_read_next_header(a->get(), &e);
    if (r == ARCHIVE_EOF) return Err(std::string(kMemberNotFound));
    if (r < ARCHIVE_WARN) return Err(reader_error(a->get(), "bad entry"));
    if (entry_name(e) == name) break;
  }
  if (archive_entry_is_encrypted(e)) return Err("encrypted members are not supported");
  // std::function needs a copyable callable, so the reader state is shared, not uniquely owned.
  // The pull also points at this archive's counter, so the text must not be read after the
  // ZipArchive is gone.
  auto m = std::make_shared<OpenMember>();
  m->src = std::move(src);
  m->a = std::move(*a);
  m->pull.emplace(m->a.get(), limits_.member_bytes, &total_read_, limits_.total_bytes);
  return std::make_unique<XmlText>([m](std::string& out) { return (*m->pull)(out); });
}

void ZipArchive::visit_members(const std::function<bool(const std::string&)>& wanted,
                               const Visit& visit) {
  std::unordered_set<std::string> done;
  // `done` is shared with the loop below, so a name that was already visited, or is listed twice,
  // is not reported again.
  auto fail_rest = [&](const std::string& cause) {
    for (const auto& name : names_) {
      if (wanted(name) && done.insert(name).second) visit(name, Err(cause));
    }
  };
  ArchiveFdSource src(fd_, kPieceSize);
  auto a = open_reader(src);
  if (!a) return fail_rest(a.error());
  struct archive_entry* e = nullptr;
  for (;;) {
    int r = archive_read_next_header(a->get(), &e);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return fail_rest(reader_error(a->get(), "bad entry"));
    std::string name = entry_name(e);
    // Testing `wanted` first keeps unwanted names out of `done`. Data of skipped entries is passed
    // over by the next header call.
    if (!wanted(name) || !done.insert(name).second) continue;
    if (archive_entry_is_encrypted(e)) {
      visit(name, Err("encrypted members are not supported"));
      continue;
    }
    // Both objects last for one iteration, so `visit` must not keep the pointer. It may stop
    // reading early, since the next header call skips what is left.
    MemberPull pull(a->get(), limits_.member_bytes, &total_read_, limits_.total_bytes);
    XmlText text([&pull](std::string& out) { return pull(out); });
    visit(name, &text);
  }
  // Names the listing had but this pass did not meet (the file changed).
  fail_rest(std::string(kMemberNotFound));
}

}  // namespace tarnwick
