#pragma once
// The helper's side of extract_pdf_text: the document read in this process,
// with no limit of time. Only the helper program calls it.
#include <string>

#include "binary_parser/document_text.h"
#include "common/result.h"

namespace tarnwick {

Result<std::string> read_pdf_text(const std::string& path, const ExtractOptions& opt);

}  // namespace tarnwick
