// tarnwick-pdf-text CPU_SECONDS early|full FILE
// Extracts FILE's text under its own CPU and address-space limits and writes
// "0" and the text, or "1" and the error text, to stdout.
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "binary_parser/document_text.h"
#include "pdf_worker/pdf_reader.h"

// The sanitizers reserve terabytes of shadow memory at start, so under them an
// address-space limit makes every later mapping fail; the CPU limit still holds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kAddressSpaceLimited = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kAddressSpaceLimited = false;
#else
constexpr bool kAddressSpaceLimited = true;
#endif
#else
constexpr bool kAddressSpaceLimited = true;
#endif

namespace {

// The address-space limit, and the answer when a document reaches it.
constexpr size_t kPdfWorkerMemory = size_t{1} << 30;
constexpr std::string_view kPdfOutOfMemory =
    "PDF 加载失败: the document needs more than 1024 MiB of memory";

}  // namespace

int main(int argc, char** argv) {
  using namespace tarnwick;
  if (argc != 4) {
    std::fputs("usage: tarnwick-pdf-text CPU_SECONDS early|full FILE\n", stderr);
    return 2;
  }
  const rlim_t seconds = std::strtoul(argv[1], nullptr, 10);
  // SIGXCPU at the soft limit, SIGKILL a second later.
  struct rlimit cpu {
    seconds, seconds + 1
  };
  struct rlimit memory {
    kPdfWorkerMemory, kPdfWorkerMemory
  };
  if (seconds == 0 || ::setrlimit(RLIMIT_CPU, &cpu) != 0 ||
      (kAddressSpaceLimited && ::setrlimit(RLIMIT_AS, &memory) != 0)) {
    std::fputs("tarnwick-pdf-text: cannot set its limits\n", stderr);
    return 2;
  }
  ExtractOptions opt;
  opt.stop_at_cut = std::strcmp(argv[2], "full") != 0;
  std::string out;
  try {
    auto r = read_pdf_text(argv[3], opt);
    out = r ? "0" + *r : "1" + r.error();
  } catch (const std::bad_alloc&) {
    out = "1" + std::string(kPdfOutOfMemory);
  }
  for (size_t done = 0; done < out.size();) {
    ssize_t n = ::write(STDOUT_FILENO, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 1;
    done += static_cast<size_t>(n);
  }
  return 0;
}
