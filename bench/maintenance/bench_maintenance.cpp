// What the maintenance work costs against the cheapest thing that does the
// same job: the version patterns against plain substring searches over the
// same page, the cleanup estimate against a bare listing with one stat per
// entry, and the memory a download holds against the bytes it received (an
// announced length must not be reserved up front), with the time of an
// honest 128 MiB download.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "common/env.h"
#include "maintenance/session_cleanup.h"
#include "maintenance/update.h"
#include "maintenance/version_check.h"

namespace fs = std::filesystem;
using namespace tarnwick;

namespace {

// A 1 MiB product page with no version and no link: every pattern runs to the end.
const std::string& page() {
  static const std::string p = [] {
    std::string s;
    while (s.size() < (1 << 20))
      s += "<p class=\"x\">Tarnwick 产品介绍 https://example.test/docs/page.html v1.2 更新</p>\n";
    return s;
  }();
  return p;
}

void BM_VersionPatterns(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(pick_latest_version(page(), "https://m.test"));
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * page().size()));
}
BENCHMARK(BM_VersionPatterns)->Unit(benchmark::kMillisecond);

void BM_SubstringReference(benchmark::State& st) {
  for (auto _ : st) {
    std::string_view p = page();
    benchmark::DoNotOptimize(p.find("Tarnwick CN"));
    benchmark::DoNotOptimize(p.find(" v9."));
    benchmark::DoNotOptimize(p.find(".exe\""));
    benchmark::DoNotOptimize(p.find("wp-content/downloads/"));
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * page().size()));
}
BENCHMARK(BM_SubstringReference)->Unit(benchmark::kMillisecond);

const fs::path& session_home() {
  static const fs::path home = [] {
    char tmpl[] = "/tmp/tarnwick-bench-sessions-XXXXXX";
    fs::path h = ::mkdtemp(tmpl);
    const fs::path s = h / ".vazor" / "agents" / "a" / "sessions";
    fs::create_directories(s);
    for (int i = 0; i < 20000; ++i) {
      const std::string key = "0f8fad5b-d9cb-469f-a165-" + std::to_string(100000000000 + i / 10);
      const char* kinds[] = {".jsonl", ".checkpoint.1", ".checkpoint.2", ".bak", ".lock"};
      std::ofstream(s / (key + "-" + std::to_string(i % 10) + kinds[i % 5])) << "x";
    }
    return h;
  }();
  return home;
}

void BM_CleanupEstimate(benchmark::State& st) {
  MapEnv env({{"HOME", session_home().string()}});
  for (auto _ : st) benchmark::DoNotOptimize(estimate_cleanable_space(env));
}
BENCHMARK(BM_CleanupEstimate)->Unit(benchmark::kMillisecond);

void BM_ListingReference(benchmark::State& st) {
  const fs::path s = session_home() / ".vazor" / "agents" / "a" / "sessions";
  for (auto _ : st) {
    DIR* d = ::opendir(s.c_str());
    uint64_t total = 0;
    while (dirent* e = ::readdir(d)) {
      struct stat sb {};
      if (::fstatat(::dirfd(d), e->d_name, &sb, AT_SYMLINK_NOFOLLOW) == 0) total += sb.st_size;
    }
    ::closedir(d);
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_ListingReference)->Unit(benchmark::kMillisecond);

long peak_rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// A server that announces `announced` bytes, sends `bytes` and closes.
uint16_t serve_download(uint64_t announced, size_t bytes) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd, 4);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  std::thread([fd, announced, bytes] {
    int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    char buf[4096];
    (void)::read(c, buf, sizeof buf);
    std::string head =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(announced) + "\r\n\r\n";
    (void)::write(c, head.data(), head.size());
    std::string chunk(64 * 1024, 'z');
    for (size_t sent = 0; sent < bytes; sent += chunk.size())
      if (::write(c, chunk.data(), chunk.size()) < 0) break;
    ::close(c);
    ::close(fd);
  }).detach();
  return ntohs(a.sin_port);
}

// The peak RSS starts again from the current RSS, so that what the benchmarks
// before left behind does not hide a download's own peak.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// One download (refused at its signature check: no key) and how far the peak
// RSS grew meanwhile, against the bytes received.
void download_once(benchmark::State& st, uint64_t announced, size_t body) {
  for (auto _ : st) {
    reset_peak_rss();
    const long before = peak_rss_kib();
    UpdateOptions o;
    o.url = "http://127.0.0.1:" + std::to_string(serve_download(announced, body)) + "/x.exe";
    o.download_dir = fs::temp_directory_path() / "tarnwick-bench-updates";
    o.exe_path = "/bin/true";
    std::ostream null_out(nullptr);
    o.out = &null_out;
    auto r = download_and_run_installer(o, {});
    if (!r) st.SetLabel(r.error().substr(0, 48));
    const long grew = peak_rss_kib() - before;
    st.counters["peak_growth_MiB"] = static_cast<double>(grew) / 1024.0;
    st.counters["received_MiB"] = static_cast<double>(body) / (1 << 20);
  }
}

// An answer that announces far more than it sends must not make the download
// reserve what it announced.
void BM_DownloadHeldMemory(benchmark::State& st) { download_once(st, 400ull << 20, 16u << 20); }
BENCHMARK(BM_DownloadHeldMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// An honest 128 MiB download: its time, and what of it is held in memory.
void BM_Download128MiB(benchmark::State& st) { download_once(st, 128ull << 20, 128u << 20); }
BENCHMARK(BM_Download128MiB)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
