#pragma once
// Plain text of a chat attachment (PDF, Word, presentation, spreadsheet),
// chosen by the file's extension and cut to the shared size limit.
#include <chrono>
#include <string>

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

}  // namespace tarnwick
