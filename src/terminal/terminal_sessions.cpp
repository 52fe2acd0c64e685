#include "terminal/terminal_sessions.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/fs.h"
#include "common/runtime.h"
#include "common/utf8.h"
#include "platform/path_search.h"
#include "platform/paths.h"
#include "process/runner.h"
#include "terminal/fifo_mutex.h"
#include "terminal/pty.h"
#include "tool_catalogue/tool_catalogue.h"

namespace asio = boost::asio;

namespace tarnwick {

namespace {

constexpr size_t kReadChunk = 4096;
constexpr auto kReadPause = std::chrono::milliseconds(5);

uint64_t now_millis(const Clock& clock) {
  const auto since = clock.now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// One open session. The table owns it; whoever works on it after a lookup
// keeps a reference of its own, so the table is never held across a wait.
struct Session {
  Session(std::string id_of_tool, std::string name, asio::posix::stream_descriptor pty_master,
          int gone_event)
      : tool_id(std::move(id_of_tool)),
        tool_name(std::move(name)),
        master(std::move(pty_master)),
        master_fd(master.native_handle()),
        gone_fd(gone_event) {}

  ~Session() {
    // Normally reaped by close() or handed to the background reaper by the
    // reader; a session dropped any other way must not leave a zombie either,
    // and dropping a Child that runs would kill everything in its session.
    if (child.pid() > 0 && !child.try_wait()) child.detach();
    ::close(gone_fd);
  }

  // Stays readable from then on, so a write waiting for room, and every one
  // after it, stops waiting.
  void mark_gone() {
    const uint64_t one = 1;
    (void)!::write(gone_fd, &one, sizeof one);
  }

  const std::string tool_id;
  const std::string tool_name;
  // The shell. Taken by close() and by the reader once the output ended; only
  // the Child ever calls waitpid for it.
  FifoMutex child_mu;
  Child child;
  // Serialises writes, so concurrent ones reach the shell whole and in the
  // order they got the lock.
  FifoMutex in_mu;
  // The pty master. The reader alone runs operations on the descriptor
  // object; writes go to its descriptor number, taken once here.
  asio::posix::stream_descriptor master;
  const int master_fd;  // owned by `master`
  // An eventfd, set once the session has left the table.
  const int gone_fd;
};

struct Table {
  Table(const Env& e, const Clock& c, std::chrono::milliseconds deadline)
      : env(e), clock(c), write_deadline(deadline) {}

  std::shared_ptr<Session> find(const std::string& id) const {
    std::shared_lock<std::shared_mutex> l(mu);
    auto it = sessions.find(id);
    return it == sessions.end() ? nullptr : it->second;
  }

  std::shared_ptr<Session> take(const std::string& id) {
    std::unique_lock<std::shared_mutex> l(mu);
    auto it = sessions.find(id);
    if (it == sessions.end()) return nullptr;
    auto s = std::move(it->second);
    sessions.erase(it);
    return s;
  }

  // Removes `id` only while it still names `s`; true if it did.
  bool drop(const std::string& id, const Session* s) {
    std::unique_lock<std::shared_mutex> l(mu);
    auto it = sessions.find(id);
    if (it == sessions.end() || it->second.get() != s) return false;
    sessions.erase(it);
    return true;
  }

  void abandon_writes(const std::string& id, const std::string& why) const {
    TerminalWritesAbandoned tell;
    {
      std::lock_guard<std::mutex> l(listener_mu);
      tell = listener;
    }
    if (!tell) return;
    try {
      tell(id, why);
    } catch (...) {
      // The calls it could not fail end by themselves: their session is gone.
    }
  }

  // Two sessions of one tool started in the same millisecond (or after the
  // clock stepped back) would otherwise share an id, and the second would
  // replace the first while its shell and reader ran on unseen. The id keeps
  // its form; only the number moves past the last one given to that tool.
  std::string insert(const std::string& tool_id, uint64_t millis, std::shared_ptr<Session> s) {
    std::unique_lock<std::shared_mutex> l(mu);
    auto [last, fresh] = last_millis.try_emplace(tool_id, millis);
    if (!fresh) {
      if (millis <= last->second) millis = last->second + 1;
      last->second = millis;
    }
    std::string id = "term_" + tool_id + "_" + std::to_string(millis);
    sessions[id] = std::move(s);
    return id;
  }

  std::vector<std::pair<std::string, std::shared_ptr<Session>>> all() const {
    std::shared_lock<std::shared_mutex> l(mu);
    return {sessions.begin(), sessions.end()};
  }

  const Env& env;
  const Clock& clock;
  const std::chrono::milliseconds write_deadline;
  mutable std::mutex listener_mu;
  TerminalWritesAbandoned listener;
  mutable std::shared_mutex mu;
  std::unordered_map<std::string, std::shared_ptr<Session>> sessions;
  std::map<std::string, uint64_t> last_millis;
};

void emit_quietly(const TerminalEmit& emit, const std::string& event, const ojson& payload) {
  try {
    emit(event, payload);
  } catch (...) {
    // A window that cannot take the event does not stop the session.
  }
}

// Ends its session's bookkeeping once the pty reports the end of output: the
// last slave descriptor closed, which means the shell is gone or going.
void finish_session(Table& table, const std::string& id, const std::shared_ptr<Session>& s) {
  {
    // close() holding the lock is already killing and reaping it.
    std::unique_lock<FifoMutex> l(s->child_mu, std::try_to_lock);
    if (l.owns_lock() && !s->child.try_wait()) s->child.detach();
  }
  if (table.drop(id, s.get())) {
    s->mark_gone();
    table.abandon_writes(id, "终端不存在");
  }
}

// g++ 12 pairs the coroutine frame's class-specific operator new with the
// allocator's free() it ends in and reports a mismatch that is not there (GCC bug
// 109224, fixed in GCC 14; no restatement of the coroutine avoids it).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<void> pump_terminal_output(std::shared_ptr<Table> table, TerminalEmit emit,
                                           std::string id) {
  // Carried across reads, so a character cut at a read boundary arrives whole
  // in the next event instead of as two replacement characters.
  Utf8Carry carry;
  std::array<char, kReadChunk> buf;
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (;;) {
    std::shared_ptr<Session> s = table->find(id);
    if (!s) co_return;
    auto [ec, n] =
        co_await s->master.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
    if (ec || n == 0) {
      // Linux reports a hung-up pty as EIO rather than as end of file.
      if (std::string tail = carry.finish(); !tail.empty())
        emit_quietly(emit, "terminal_output", ojson{{"session_id", id}, {"data", tail}});
      emit_quietly(emit, "terminal_exit", ojson{{"session_id", id}});
      finish_session(*table, id, s);
      co_return;
    }
    std::string text = carry.feed(std::string_view(buf.data(), n));
    if (!text.empty())
      emit_quietly(emit, "terminal_output", ojson{{"session_id", id}, {"data", std::move(text)}});
    s.reset();
    // Output that arrives meanwhile waits in the pty and comes with the next
    // read, so a burst becomes a few large events rather than many small ones.
    pause.expires_after(kReadPause);
    co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

#pragma GCC diagnostic pop

enum class WriteEnd { Done, Failed, Gone, TimedOut };

struct WriteOutcome {
  WriteEnd end = WriteEnd::Done;
  std::string error;  // for Failed
};

// A pty whose programs read nothing of their input stops taking more once its
// buffer is full, and one whose last reader ended reports a hang-up that
// never clears; neither may hold the writer (and the writes queued behind
// it) for good. One that goes on taking input, however slowly (a paste into
// a remote login over a slow line), gets its time anew with every piece.
WriteOutcome write_all(const Session& s, std::string_view data,
                       std::chrono::milliseconds patience) {
  auto deadline = std::chrono::steady_clock::now() + patience;
  while (!data.empty()) {
    ssize_t n = ::write(s.master_fd, data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      deadline = std::chrono::steady_clock::now() + patience;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return {WriteEnd::TimedOut, {}};
      pollfd p[2] = {{s.master_fd, POLLOUT, 0}, {s.gone_fd, POLLIN, 0}};
      const int rc = ::poll(p, 2, static_cast<int>(std::min<int64_t>(left.count(), 60'000)));
      if (rc < 0 && errno != EINTR) return {WriteEnd::Failed, os_error_text(errno)};
      if (rc <= 0) continue;
      if (p[1].revents != 0) return {WriteEnd::Gone, {}};
      // The write that follows a hang-up cannot succeed, and poll keeps
      // reporting it at once: the terminal's programs have all ended.
      if ((p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
        return {WriteEnd::Failed, os_error_text(EIO)};
      continue;
    }
    return {WriteEnd::Failed, os_error_text(n < 0 ? errno : EIO)};
  }
  return {};
}

ProcessSpec shell_spec(const Env& env, const std::string& cwd) {
  ProcessSpec spec;
  spec.argv = {session_shell(env)};
  for (const char* name : {"PATH", "HOME", "SHELL"}) {
    if (auto v = env.get(name))
      spec.env_set[name] = *v;
    else
      spec.env_unset.emplace_back(name);
  }
  // Started from a desktop the program has no TERM; the view is an xterm.
  auto term = env.get("TERM");
  spec.env_set["TERM"] = term && !term->empty() ? *term : "xterm-256color";
  spec.cwd = std::filesystem::path(cwd);
  return spec;
}

bool on_path(const std::string& command, const Env& env) {
  // No PATH finds nothing, rather than a built-in default list of folders.
  if (!env.get("PATH")) return false;
  return !find_executables(command, env).empty();
}

}  // namespace

std::optional<TerminalToolNames> tool_terminal_names(std::string_view tool_id) {
  const ToolRow* row = find_tool(tool_id);
  if (!row || row->terminal_name.empty() || row->commands.empty()) return std::nullopt;
  return TerminalToolNames{row->commands.front(), row->terminal_name};
}

std::string now_millis_text(const Clock& clock) { return std::to_string(now_millis(clock)); }

ojson to_json(const TerminalListRecord& r) {
  return ojson{{"session_id", r.session_id}, {"tool_id", r.tool_id}, {"tool_name", r.tool_name}};
}

struct TerminalSessions::State : Table {
  using Table::Table;
};

TerminalSessions::TerminalSessions(const Env& env, const Clock& clock,
                                   std::chrono::milliseconds write_deadline)
    : state_(std::make_shared<State>(env, clock, write_deadline)) {}

TerminalSessions::~TerminalSessions() {
  for (auto& [id, s] : state_->all()) close(id);
}

Result<std::string> TerminalSessions::create(TerminalEmit emit, const std::string& tool_id,
                                             const std::optional<std::string>& cwd) {
  auto names = tool_terminal_names(tool_id);
  if (!names) return Err("未知工具");
  const Env& env = state_->env;
  if (!on_path(names->command, env)) return Err(names->command + " 未安装或不在 PATH 中");

  std::string folder;
  if (cwd && !cwd->empty()) {
    // The system would stop reading the name at the NUL and start the shell
    // in another folder than the one asked for.
    if (cwd->find('\0') != std::string::npos) return Err("启动失败: " + os_error_text(EINVAL));
    folder = *cwd;
  } else if (auto home = home_dir(env)) {
    // The path's own bytes: a lossy copy of a home folder whose name is not
    // UTF-8 would name a folder that does not exist.
    folder = home->string();
  } else {
    folder = "/";
  }
  const uint64_t millis = now_millis(state_->clock);

  auto pty = open_pty(kTerminalCols, kTerminalRows);
  if (!pty) return Err("启动失败: " + pty.error());
  const int gone = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (gone < 0) {
    const int err = errno;
    ::close(pty->master);
    return Err("启动失败: " + os_error_text(err));
  }
  std::shared_ptr<Session> session;
  try {
    asio::posix::stream_descriptor master(async_pool().get_executor(), pty->master);
    session = std::make_shared<Session>(tool_id, names->display, std::move(master), gone);
  } catch (const std::exception& e) {
    ::close(pty->master);
    ::close(gone);
    return Err(std::string("启动失败: ") + e.what());
  }

  ChildStdio stdio;
  stdio.controlling_tty = pty->slave_path;
  auto child = spawn_child(shell_spec(env, folder), stdio);
  if (!child) return Err("启动失败: " + child.error());
  session->child = std::move(*child);

  std::string id = state_->insert(tool_id, millis, session);
  session.reset();
  std::shared_ptr<Table> table = state_;
  asio::co_spawn(async_pool(), pump_terminal_output(std::move(table), std::move(emit), id),
                 asio::detached);
  return id;
}

Status TerminalSessions::write(const std::string& session_id, std::string_view data) {
  auto s = state_->find(session_id);
  if (!s) return Err("终端不存在");
  WriteOutcome out;
  {
    std::lock_guard<FifoMutex> l(s->in_mu);
    // A descriptor needs no flush: what write() took is already the pty's.
    out = write_all(*s, data, state_->write_deadline);
  }
  switch (out.end) {
    case WriteEnd::Done:
      return {};
    case WriteEnd::Failed:
      return Err(out.error);
    case WriteEnd::Gone:
      return Err("终端不存在");
    case WriteEnd::TimedOut:
      // What waits behind it would meet the same full terminal, each for as
      // long again.
      state_->abandon_writes(session_id, std::string(kTerminalWriteTimeoutText));
      return Err(std::string(kTerminalWriteTimeoutText));
  }
  return {};
}

void TerminalSessions::close(const std::string& session_id) {
  auto s = state_->take(session_id);
  if (!s) return;
  s->mark_gone();
  state_->abandon_writes(session_id, "终端不存在");
  std::lock_guard<FifoMutex> l(s->child_mu);
  // The shell alone: the pty hangs up its foreground job by itself, and
  // anything the user sent to the background keeps running.
  (void)s->child.kill(SIGKILL);
  (void)s->child.wait();
}

void TerminalSessions::on_writes_abandoned(TerminalWritesAbandoned listener) {
  std::lock_guard<std::mutex> l(state_->listener_mu);
  state_->listener = std::move(listener);
}

std::vector<TerminalListRecord> TerminalSessions::list() const {
  std::vector<TerminalListRecord> out;
  for (const auto& [id, s] : state_->all()) out.push_back({id, s->tool_id, s->tool_name});
  return out;
}

TerminalSessions& terminal_sessions() {
  // Never destroyed: readers on the pool may still reach it at exit.
  static TerminalSessions* table = new TerminalSessions();
  return *table;
}

}  // namespace tarnwick
