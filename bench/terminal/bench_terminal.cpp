// bench_terminal <burst MiB> <keystrokes> <idle sessions>
// A terminal session (shell on a pty, reader on the asynchronous pool, one
// event per read) against a bare loop that reads the same kind of pty with
// poll and read and forwards nothing. Figures only.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "process/runner.h"
#include "terminal/pty.h"
#include "terminal/terminal_sessions.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// What reached the "window": everything is appended, so a test of the tail
// tells whether the marker that ends a step has arrived.
class Sink {
 public:
  // Called on a reader's thread while the main thread waits, hence the lock around text and
  // counters together.
  void add(const std::string& data) {
    std::lock_guard<std::mutex> l(mu_);
    text_ += data;
    ++events_;
    max_chunk_ = std::max(max_chunk_, data.size());
    cv_.notify_all();
  }
  // Waits until the text received after `from` holds `piece`.
  bool wait_for(size_t from, const std::string& piece, std::chrono::seconds limit = 60s) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, limit, [&] {
      // The search starts one piece length early, so a marker split across two reads is still
      // found: from 100 and a 9-byte piece start at 91. A piece that ends exactly at `from`
      // matches too, so the text before a step must not end with what the step waits for.
      size_t start = from > piece.size() ? from - piece.size() : 0;
      return text_.find(piece, start) != std::string::npos;
    });
  }
  size_t size() {
    std::lock_guard<std::mutex> l(mu_);
    return text_.size();
  }
  size_t events() {
    std::lock_guard<std::mutex> l(mu_);
    return events_;
  }
  size_t max_chunk() {
    std::lock_guard<std::mutex> l(mu_);
    return max_chunk_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string text_;
  size_t events_ = 0;
  size_t max_chunk_ = 0;
};

// The same shell on the same kind of pty, read by a thread of its own in
// 64 KiB reads with no pause and no events.
class BarePty {
 public:
  // Any failure to set up ends the program, since there is nothing to compare against without this
  // side.
  BarePty(const tarnwick::Env& env, const fs::path& cwd) {
    auto pty = tarnwick::open_pty(tarnwick::kTerminalCols, tarnwick::kTerminalRows);
    if (!pty) {
      std::fprintf(stderr, "pty: %s\n", pty.error().c_str());
      std::exit(1);
    }
    master_ = pty->master;
    tarnwick::ProcessSpec spec;
    spec.argv = {tarnwick::session_shell(env)};
    spec.cwd = cwd;
    tarnwick::ChildStdio stdio;
    // The shell gets the slave side as its controlling terminal; this object keeps the master and
    // closes it in the destructor.
    stdio.controlling_tty = pty->slave_path;
    auto child = tarnwick::spawn_child(spec, stdio);
    if (!child) {
      std::fprintf(stderr, "spawn: %s\n", child.error().c_str());
      std::exit(1);
    }
    child_ = std::move(*child);
    reader_ = std::thread([this] {
      std::vector<char> buf(65536);
      for (;;) {
        pollfd p{master_, POLLIN, 0};
        // An interrupted poll is simply tried again.
        if (::poll(&p, 1, -1) < 0) continue;
        ssize_t n = ::read(master_, buf.data(), buf.size());
        if (n > 0) {
          sink.add(std::string(buf.data(), static_cast<size_t>(n)));
        } else if (n == 0 || errno != EAGAIN) {
          // End of file or a real error ends the thread. On Linux the master reports EIO once the
          // last slave descriptor is closed, which is how the shell's death gets here.
          return;
        }
      }
    });
  }
  // The order matters: killing the shell lets the reader's blocking poll return, and the join must
  // come before the close, because the reader uses the descriptor until it ends.
  ~BarePty() {
    (void)child_.kill(SIGKILL);
    child_.wait();
    reader_.join();
    ::close(master_);
  }
  // The terminal may take only part of the text, so the rest is sent in further rounds; when
  // nothing is taken, the loop waits up to 100 ms for room and tries again.
  void write(const std::string& s) {
    std::string_view left = s;
    while (!left.empty()) {
      ssize_t n = ::write(master_, left.data(), left.size());
      if (n > 0) {
        left.remove_prefix(static_cast<size_t>(n));
      } else {
        pollfd p{master_, POLLOUT, 0};
        ::poll(&p, 1, 100);
      }
    }
  }
  Sink sink;

 private:
  int master_ = -1;
  tarnwick::Child child_;
  std::thread reader_;
};

// Lets both sides run through the same steps. The sink is borrowed and must outlive the target.
struct Target {
  std::string name;
  std::function<void(const std::string&)> write;
  Sink* sink;
};

// events counts this burst alone, but max_chunk is the largest chunk since the sink was created.
struct Burst {
  double ms;
  size_t events;
  size_t max_chunk;
};

Burst run_burst(Target& t, const fs::path& file) {
  // Both marks are taken before the command is written, so no output can slip in ahead of them.
  const size_t from = t.sink->size();
  const size_t events = t.sink->events();
  auto start = Clock::now();
  // The quotes keep the echoed command line from holding the marker.
  t.write("cat " + file.string() + "; echo BURST-\"\"END\r");
  if (!t.sink->wait_for(from, "BURST-END"))
    std::fprintf(stderr, "%s: burst lost\n", t.name.c_str());
  // A lost burst is still returned, with the full 60 seconds of waiting as its time.
  return {ms_between(start, Clock::now()), t.sink->events() - events, t.sink->max_chunk()};
}

// Returns the echo times in ascending order, as pct needs them. A missing echo stops the run, so
// there may be fewer than count.
std::vector<double> run_keys(Target& t, int count) {
  std::vector<double> out;
  for (int i = 0; i < count; ++i) {
    size_t from = t.sink->size();
    auto start = Clock::now();
    t.write("x");
    if (!t.sink->wait_for(from, "x", 5s)) break;
    out.push_back(ms_between(start, Clock::now()));
    // A new mark after the echo, so that only the answer to the erase is awaited; that time is not
    // measured.
    from = t.sink->size();
    t.write("\x7f");  // erase it again, echoed as backspace, space, backspace
    t.sink->wait_for(from, "\b \b", 5s);
    std::this_thread::sleep_for(10ms);  // a typist, not a paste
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Expects sorted input. For 200 values and p = 0.5 it picks index 100; the min keeps p = 1 inside
// the vector.
double pct(const std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// Listing /proc/self/fd opens a descriptor that is counted as well; it is in both the before and
// after counts, so the difference holds.
size_t count_entries(const char* dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

long rss_kib() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int mib = argc > 1 ? std::atoi(argv[1]) : 4;
  const int keys = argc > 2 ? std::atoi(argv[2]) : 200;
  const int idle = argc > 3 ? std::atoi(argv[3]) : 32;

  fs::path tmp =
      fs::temp_directory_path() / ("tarnwick-bench-terminal-" + std::to_string(getpid()));
  fs::create_directories(tmp / "bin");
  // A do-nothing script under the name the sessions are created with; its folder comes first in
  // PATH.
  std::ofstream(tmp / "bin" / "codex") << "#!/bin/sh\n";
  fs::permissions(tmp / "bin" / "codex", fs::perms::owner_all);
  const fs::path file = tmp / "burst.txt";
  {
    // Lines of printable text, as a build log or a long listing would be.
    std::ofstream out(file, std::ios::binary);
    std::string line(79, 'o');
    line += '\n';
    // Only whole 80-byte lines are written, so the file can exceed the request: 4 MiB takes 52429
    // lines, or 4194320 bytes. The throughput therefore uses the real file size.
    for (size_t done = 0; done < static_cast<size_t>(mib) << 20; done += line.size()) out << line;
  }
  const double bytes = static_cast<double>(fs::file_size(file));
  tarnwick::MapEnv env;
  env.set("PATH", (tmp / "bin").string() + ":/usr/bin:/bin");
  env.set("HOME", tmp.string());
  env.set("SHELL", "/bin/sh");

  // Never deleted, because the process ends below without running destructors.
  auto* sessions = new tarnwick::TerminalSessions(env);
  Sink session_sink;
  auto emit = [&session_sink](const std::string& event, const tarnwick::ojson& p) {
    // Other events are dropped, so the counters cover terminal output only.
    if (event == "terminal_output") session_sink.add(p.at("data").get<std::string>());
  };
  auto id = sessions->create(emit, "codex", tmp.string());
  if (!id) {
    std::fprintf(stderr, "create: %s\n", id.error().c_str());
    return 1;
  }
  BarePty bare(env, tmp);
  std::this_thread::sleep_for(200ms);  // both prompts are out

  Target targets[] = {
      {"bare pty", [&](const std::string& s) { bare.write(s); }, &bare.sink},
      {"session", [&](const std::string& s) { (void)sessions->write(*id, s); }, &session_sink},
  };

  std::printf("== burst: cat of %d MiB of 80-column lines\n", mib);
  std::printf("%-10s %10s %10s %10s %10s %10s\n", "target", "ms", "MiB/s", "events", "events/s",
              "max chunk");
  // Index 0 is the bare pty and 1 the session, as in targets; the ratios below rely on that order.
  Burst results[2];
  for (int i = 0; i < 2; ++i) {
    results[i] = run_burst(targets[i], file);
    const Burst& b = results[i];
    std::printf("%-10s %10.0f %10.2f %10zu %10.0f %10zu\n", targets[i].name.c_str(), b.ms,
                bytes / 1048576.0 / (b.ms / 1000.0), b.events,
                static_cast<double>(b.events) / (b.ms / 1000.0), b.max_chunk);
  }
  std::printf("session/bare: time %.1fx (reads of at most 4096 bytes, 5 ms apart, bound it)\n",
              results[1].ms / results[0].ms);

  std::printf("\n== keystroke echo, %d keys 10 ms apart (ms)\n", keys);
  std::printf("%-10s %8s %8s %8s\n", "target", "p50", "p90", "p99");
  double p50[2];
  for (int i = 0; i < 2; ++i) {
    auto v = run_keys(targets[i], keys);
    p50[i] = pct(v, 0.5);
    std::printf("%-10s %8.3f %8.3f %8.3f\n", targets[i].name.c_str(), pct(v, 0.5), pct(v, 0.9),
                pct(v, 0.99));
  }
  std::printf("session/bare: p50 %.2fx\n", p50[0] > 0 ? p50[1] / p50[0] : 0.0);

  std::printf("\n== %d idle sessions\n", idle);
  // The baseline already includes the first session and the bare pty, so the growth belongs to the
  // idle sessions alone.
  const size_t threads0 = count_entries("/proc/self/task");
  const size_t fds0 = count_entries("/proc/self/fd");
  const long rss0 = rss_kib();
  std::vector<std::string> ids;
  for (int i = 0; i < idle; ++i) {
    auto r =
        sessions->create([](const std::string&, const tarnwick::ojson&) {}, "codex", tmp.string());
    // A session that fails to start is left out, and the printed count shows how many really run.
    if (r) ids.push_back(*r);
  }
  std::this_thread::sleep_for(300ms);
  std::printf("threads %zu -> %zu, descriptors %zu -> %zu, RSS %ld -> %ld KiB (%zu sessions)\n",
              threads0, count_entries("/proc/self/task"), fds0, count_entries("/proc/self/fd"),
              rss0, rss_kib(), ids.size());
  auto t0 = Clock::now();
  for (const auto& s : ids) sessions->close(s);
  std::printf("closing them: %.1f ms\n", ms_between(t0, Clock::now()));

  sessions->close(*id);
  std::error_code ec;
  fs::remove_all(tmp, ec);
  // _Exit does not flush stdio, so buffered figures would be lost without this.
  std::fflush(stdout);
  // The readers may still be finishing on the pool; do not tear it down under them.
  std::_Exit(0);
}
