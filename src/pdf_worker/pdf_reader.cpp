// PDF text through poppler, page by page in reading order.
#include "pdf_worker/pdf_reader.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <memory>
#include <mutex>

#include "binary_parser/text_limit.h"
#include "common/fs.h"
#include "pdf_worker/page_text.h"

namespace tarnwick {

namespace {

constexpr size_t kPdfMaxBytes = size_t{256} << 20;
// Pages read again in parts after a U+0000, for the whole document: a page
// made of such words costs a bounded number of readings, not one per word.
constexpr int kPageSlices = 64;

// Poppler reports every problem of a damaged file on stderr unless it is handed
// a function of ours; the last message it sends while loading becomes the cause.
thread_local std::string* g_poppler_message = nullptr;

void on_poppler_message(const std::string& msg, void*) {
  if (g_poppler_message) *g_poppler_message = msg;
}

void silence_poppler() {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function(on_poppler_message, nullptr); });
}

class MessageCapture {
 public:
  MessageCapture() : previous_(g_poppler_message) { g_poppler_message = &message; }
  ~MessageCapture() { g_poppler_message = previous_; }
  std::string message;

 private:
  std::string* previous_;
};

}  // namespace

Result<std::string> read_pdf_text(const std::string& path, const ExtractOptions& opt) {
  silence_poppler();
  auto bytes = read_regular_file(path, kPdfMaxBytes);
  if (!bytes) return Err("PDF 加载失败: " + bytes.error());

  MessageCapture capture;
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(bytes->data(), static_cast<int>(bytes->size())));
  if (!doc) {
    return Err("PDF 加载失败: " + (capture.message.empty()
                                       ? std::string("not a readable PDF document")
                                       : capture.message));
  }
  if (doc->is_locked()) return Err("PDF 加载失败: the document is encrypted and needs a password");

  std::string out;
  int slices = kPageSlices;
  const int pages = doc->pages();
  for (int i = 0; i < pages; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) continue;
    std::string whole = page_text(*page, slices);
    std::string_view text = trim_white_space(whole);
    if (text.empty()) continue;
    out += text;
    out += "\n\n";
    // Pages only add text, so the first kTextLimit bytes are final.
    if (opt.stop_at_cut && out.size() > kTextLimit) break;
  }
  if (out.empty()) return Err("PDF 中未提取到可读文本（可能是扫描图片 PDF）");
  return cut_long_text(std::move(out), "\n\n", /*keep_full_head=*/true);
}

}  // namespace tarnwick
