// Bytes as a chat attachment named .docx, .pptx or .xlsx (the first byte
// picks which), through the extractors with small caps so that the size limits
// are reached too. The answer is text or an error, never a crash, and the text
// is valid UTF-8.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "binary_parser/document_text.h"
#include "common/utf8.h"

namespace {

std::string scratch_path(const char* ext) {
  const char* dir = std::getenv("TMPDIR");
  std::string base = dir && *dir ? dir : "/tmp";
  return base + "/tarnwick-fuzz-" + std::to_string(::getpid()) + ext;
}

bool write_all(const std::string& path, const uint8_t* data, size_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return ::close(fd) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnwick;
  if (size == 0) return 0;
  static const char* kExt[] = {".docx", ".pptx", ".xlsx"};
  const int kind = data[0] % 3;
  static const std::string paths[] = {scratch_path(kExt[0]), scratch_path(kExt[1]),
                                      scratch_path(kExt[2])};
  const std::string& path = paths[kind];
  if (!write_all(path, data + 1, size - 1)) return 0;
  ExtractOptions opt;
  opt.stop_at_cut = (data[0] & 0x80) != 0;
  opt.zip.member_bytes = 1 << 20;
  opt.zip.total_bytes = 4 << 20;
  Result<std::string> text = kind == 0   ? extract_docx_text(path, opt)
                             : kind == 1 ? extract_pptx_text(path, opt)
                                         : extract_xlsx_text(path, opt);
  if (text && !is_valid_utf8(*text)) __builtin_trap();
  return 0;
}
