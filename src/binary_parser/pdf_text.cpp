// PDF text, read by the helper program under its limits.
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <string_view>

#include "binary_parser/document_text.h"
#include "common/fs.h"
#include "process/runner.h"

namespace tarnwick {

namespace {

constexpr std::string_view kHelperName = "tarnwick-pdf-text";

// Beside the running program (the build tree's layout), in the libexec folder
// of an installed one, else the build tree's own.
std::filesystem::path pdf_helper() {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    for (const fs::path& p : {exe.parent_path() / kHelperName,
                              exe.parent_path().parent_path() / "libexec/tarnwick" / kHelperName})
      if (::access(p.c_str(), X_OK) == 0) return p;
  }
  return TARNWICK_PDF_HELPER;
}

}  // namespace

Result<std::string> extract_pdf_text(const std::string& path, const ExtractOptions& opt) {
  // What is plainly no document is refused here, without a process.
  if (auto fd = open_regular_file(path); !fd) {
    return Err("PDF 加载失败: " + fd.error());
  } else {
    ::close(*fd);
  }
  const auto limit = opt.pdf_time_limit;
  ProcessSpec spec;
  spec.argv = {pdf_helper().string(), std::to_string(limit.count()),
               opt.stop_at_cut ? "early" : "full", path};
  spec.new_process_group = true;
  // The CPU limit stops a document that computes; the wall-clock one (a little
  // later) one that waits.
  auto run = run_process(
      spec, std::chrono::duration_cast<std::chrono::milliseconds>(limit) + std::chrono::seconds(2));
  if (!run) return Err("PDF 加载失败: " + run.error());
  const ProcessResult& r = *run;
  // SIGXCPU at the CPU limit, SIGKILL a second past it.
  if (r.timed_out || r.term_signal == SIGXCPU || r.term_signal == SIGKILL) {
    return Err("PDF 加载失败: reading the document took longer than " +
               std::to_string(limit.count()) + " s and was stopped");
  }
  if (r.term_signal)
    return Err("PDF 加载失败: the PDF reader stopped on this document (signal " +
               std::to_string(*r.term_signal) + ")");
  if (!r.success() || r.out.empty())
    return Err("PDF 加载失败: the PDF reader could not be run: " + r.err.substr(0, 200));
  if (r.out[0] == '0') return r.out.substr(1);
  return Err(r.out.substr(1));
}

}  // namespace tarnwick
