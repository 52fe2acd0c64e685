#include <exception>
#include <string_view>

#include "binary_parser/document_text.h"
#include "common/fs.h"
#include "common/utf8.h"

namespace tarnwick {

namespace {

// The text after the last "." of the last path component; none for a name
// without one or whose only "." leads it (".pdf"), empty for "name.".
std::string extension_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return {};
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string_view ext = name.substr(dot + 1);
  if (!is_valid_utf8(ext)) return {};
  return unicode_to_lower(ext);
}

}  // namespace

Result<std::string> parse_binary_file(const std::string& path) {
  if (auto p = path_from_text(path); !p) return Err(p.error());
  std::string ext = extension_of(path);
  try {
    if (ext == "docx") return extract_docx_text(path);
    if (ext == "pptx" || ext == "pptm") return extract_pptx_text(path);
    if (ext == "xlsx" || ext == "xlsm") return extract_xlsx_text(path);
    if (ext == "pdf") return extract_pdf_text(path);
  } catch (const std::exception& e) {
    // Out of memory on a huge member, mostly; the command still answers.
    return Err(e.what());
  }
  return Err("不支持的文件格式: ." + ext +
             "\n目前支持: PDF (.pdf), Word (.docx), PPT (.pptx / .pptm), Excel (.xlsx / .xlsm)");
}

}  // namespace tarnwick
