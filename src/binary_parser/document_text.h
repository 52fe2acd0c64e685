#pragma once
// Plain text of a chat attachment (PDF, Word, presentation, spreadsheet),
// chosen by the file's extension and cut to the shared size limit.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "binary_parser/zip_members.h"
#include "common/result.h"

namespace tarnwick {

// The extractor is chosen by the extension alone; the contents never choose it.
Result<std::string> parse_binary_file(const std::string& path);

struct ExtractOptions {
  // Stop reading once the cut is certain; the answer is the same either way.
  bool stop_at_cut = true;
  ZipLimits zip;
  // A PDF is read by a helper process that is stopped past this time, wall
  // clock or CPU: a document can be made to take as long as its sender likes.
  std::chrono::seconds pdf_time_limit{30};
};

Result<std::string> extract_docx_text(const std::string& path, const ExtractOptions& opt = {});
Result<std::string> extract_pptx_text(const std::string& path, const ExtractOptions& opt = {});
Result<std::string> extract_xlsx_text(const std::string& path, const ExtractOptions& opt = {});
Result<std::string> extract_pdf_text(const std::string& path, const ExtractOptions& opt = {});

// The helper's side: the same extraction in the calling process, with no
// limit of time. Only the helper program calls it.
Result<std::string> extract_pdf_text_in_process(const std::string& path,
                                                const ExtractOptions& opt = {});
// The helper's address-space limit, and the answer when it is reached.
inline constexpr size_t kPdfWorkerMemory = size_t{1} << 30;
inline constexpr std::string_view kPdfOutOfMemory =
    "PDF 加载失败: the document needs more than 1024 MiB of memory";

}  // namespace tarnwick
