// What one hostile chat turn costs the program, measured on whole turns
// against a provider on 127.0.0.1 and a store in a fresh folder:
//   bench_chat_turns event <shape> <MiB>  one event of the shape ("[" repeated,
//       or "[{},{},…]") inside the event bound, then a short answer; prints the
//       turn's time and the process's peak RSS (VmHWM) before and after.
//   bench_chat_turns markers <names> [seconds]  an answer naming that many
//       distinct skills by marker, recorded through the chat's recorder into
//       the store; prints the recorder's CPU time, how long it took, the rows
//       stored, and how long a second connection (another process's view of
//       the store) waited for the write lock, in all and at most. The
//       recorder is watched for at most `seconds` (default 120).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <SQLiteCpp/Database.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "chat/chat_stream.h"
#include "chat/skill_call_queue.h"
#include "db/chat.h"
#include "db/database.h"
#include "db/providers.h"
#include "db/tools.h"
#include "skills/skill_log.h"

namespace {

using namespace tarnwick;
using Steady = std::chrono::steady_clock;

long vm_hwm_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

double seconds_since(Steady::time_point t0) {
  return std::chrono::duration<double>(Steady::now() - t0).count();
}

// Answers one request with `body` as an event stream, then closes.
class OneShotProvider {
 public:
  explicit OneShotProvider(std::string body) : body_(std::move(body)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      std::perror("provider");
      std::exit(1);
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~OneShotProvider() {
    thread_.join();
    ::close(fd_);
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

 private:
  void serve() {
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    std::string got;
    char buf[65536];
    size_t need = std::string::npos;
    while (got.size() < need) {
      const ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
      const size_t head = got.find("\r\n\r\n");
      if (need == std::string::npos && head != std::string::npos) {
        const size_t at = got.find("Content-Length: ");
        need = head + 4 +
               (at == std::string::npos ? 0 : std::strtoul(got.c_str() + at + 16, nullptr, 10));
      }
    }
    const std::string out =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n" + body_;
    for (size_t off = 0; off < out.size();) {
      const ssize_t n = ::write(c, out.data() + off, out.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    ::close(c);
  }

  std::string body_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

std::unique_ptr<Database> open_store(const std::filesystem::path& dir,
                                     const std::string& base_url) {
  auto db = Database::init(dir);
  if (!db) {
    std::fprintf(stderr, "store: %s\n", db.error().c_str());
    std::exit(1);
  }
  if (!add_provider(**db, "bench", "Bench", base_url, "", "custom") ||
      !set_provider_api_key(**db, "bench", "sk-bench") ||
      !set_tool_active_provider(**db, "claude-code", "bench")) {
    std::fprintf(stderr, "store: cannot set up the provider\n");
    std::exit(1);
  }
  return std::move(*db);
}

std::string content_event(const std::string& text) {
  return "data: " + json{{"choices", json::array({{{"delta", {{"content", text}}}}})}}.dump() +
         "\n\n";
}

const char* kUsageEvent =
    "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":3,\"completion_tokens\":2,"
    "\"total_tokens\":5}}\n\ndata: [DONE]\n\n";

int event_cost(const std::filesystem::path& dir, const std::string& shape, size_t mib) {
  const size_t bytes = (mib << 20) - 16;
  std::string body = "data: ";
  if (shape == "[") {
    body.append(bytes, '[');
  } else {
    body += '[';
    while (body.size() < bytes) body += "{},";
    body += "{}]";
  }
  body += "\n\n" + content_event("ok") + kUsageEvent;
  OneShotProvider provider(std::move(body));
  auto db = open_store(dir, provider.base_url());
  auto session = create_chat_session(*db, "claude-code");
  ChatServices services;
  services.stream_log = [](std::string_view) {};
  const long before = vm_hwm_kib();
  const auto t0 = Steady::now();
  Status st = run_chat_stream(nullptr, *db, session->id, "claude-code", "hi", services);
  const double took = seconds_since(t0);
  const long after = vm_hwm_kib();
  auto stored = get_chat_messages(*db, session->id);
  std::printf("event of %zu MiB of %s: turn %s in %.2f s, stored answer \"%s\"\n", mib,
              shape == "[" ? "\"[\"" : "\"[{},{},...]\"", st ? "ok" : st.error().c_str(), took,
              stored && stored->size() == 2 ? (*stored)[1].content.c_str() : "?");
  std::printf("peak RSS: %ld KiB before the turn, %ld KiB after (+%ld MiB)\n", before, after,
              (after - before) >> 10);
  return 0;
}

// How the chat's recorder stores the calls it is handed.
void record(Database& db, const std::string& tool, const std::vector<std::string>& skills) {
  (void)log_skill_invokes(db, nullptr, tool, skills);
}

int marker_cost(const std::filesystem::path& dir, size_t names, double watch_secs) {
  std::string answer;
  for (size_t i = 0; i < names; ++i) answer += "<skill:s" + std::to_string(i) + ">";
  // In pieces of about 64 markers, as a model would stream them.
  std::string body;
  for (size_t at = 0; at < answer.size(); at += 640) body += content_event(answer.substr(at, 640));
  body += kUsageEvent;
  OneShotProvider provider(std::move(body));
  auto db = open_store(dir, provider.base_url());
  auto session = create_chat_session(*db, "claude-code");

  std::atomic<long> cpu_ns{0};
  std::atomic<long> recorded{0};
  auto queue = std::make_unique<SkillCallQueue>();
  ChatServices services;
  services.stream_log = [](std::string_view) {};
  services.record_skill_calls = [&](const std::string& tool, std::vector<std::string> skills) {
    queue->post(tool, std::move(skills), [&, tool](const std::vector<std::string>& some) {
      timespec a{}, b{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
      record(*db, tool, some);
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
      cpu_ns += (b.tv_sec - a.tv_sec) * 1000000000L + (b.tv_nsec - a.tv_nsec);
      recorded += static_cast<long>(some.size());
    });
  };

  // Another connection to the same file, as another process has: how long
  // does it wait each time it wants to write?
  std::atomic<bool> stop{false};
  double waited = 0, longest = 0;
  long probes = 0;
  std::thread probe([&] {
    SQLite::Database other(dir / "tarnwick.db", SQLite::OPEN_READWRITE, 600000);
    while (!stop) {
      const auto t0 = Steady::now();
      other.exec("BEGIN IMMEDIATE");
      const double w = seconds_since(t0);
      other.exec("COMMIT");
      waited += w;
      longest = std::max(longest, w);
      ++probes;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });

  const auto t0 = Steady::now();
  Status st = run_chat_stream(nullptr, *db, session->id, "claude-code", "hi", services);
  const double turn = seconds_since(t0);
  // The recorder is done once the queue is empty; a hopeless one is left
  // unfinished after the watch.
  std::atomic<bool> drained{false};
  std::thread drain([&] {
    queue->drain();
    drained = true;
  });
  while (!drained && seconds_since(t0) < watch_secs)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const double recorder = seconds_since(t0);
  stop = true;
  probe.join();
  long rows = 0;
  {
    SQLite::Database reader(dir / "tarnwick.db", SQLite::OPEN_READONLY, 600000);
    rows = reader.execAndGet("SELECT COUNT(*) FROM skill_invoke_log").getInt64();
  }
  std::printf("%zu distinct markers in %zu KB: turn %s in %.2f s\n", names, answer.size() / 1000,
              st ? "ok" : st.error().c_str(), turn);
  std::printf("recorder: %ld calls, %.2f s CPU, %.2f s from the turn's start%s; %ld rows\n",
              recorded.load(), cpu_ns / 1e9, recorder,
              recorder >= watch_secs ? " (still running when the watch ended)" : "", rows);
  std::printf("another connection's writes: %ld, waited %.2f s in all, %.3f s at most\n", probes,
              waited, longest);
  std::fflush(stdout);
  if (recorder >= watch_secs) std::_Exit(0);  // the recorder would run on for minutes
  drain.join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s event <[|[{}]> <MiB> | markers <names> [seconds]\n", argv[0]);
    return 2;
  }
  char tmpl[] = "/tmp/tarnwick-bench-turns-XXXXXX";
  const char* base = std::getenv("TARNWICK_BENCH_DIR");
  std::string where = base ? std::string(base) + "/turns-XXXXXX" : tmpl;
  if (!::mkdtemp(where.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path dir = std::filesystem::path(where) / "com.tarnwick.cn.app";
  const std::string mode = argv[1];
  int rc = 2;
  if (mode == "event" && argc >= 4)
    rc = event_cost(dir, argv[2], std::strtoul(argv[3], nullptr, 10));
  if (mode == "markers")
    rc = marker_cost(dir, std::strtoul(argv[2], nullptr, 10), argc >= 4 ? std::atof(argv[3]) : 120);
  std::filesystem::remove_all(where);
  return rc;
}
