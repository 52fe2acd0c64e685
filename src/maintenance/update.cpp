#include "maintenance/update.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <iostream>
#include <mutex>
#include <thread>

#include "common/http.h"
#include "maintenance/signature.h"
#include "platform/paths.h"
#include "process/runner.h"

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxSignatureFile = 64 * 1024;

void trace(std::ostream* out, const std::string& line) {
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  std::ostream& o = out ? *out : std::cout;
  o << line << '\n';
  o.flush();
}

void emit(const UpdateHooks& hooks, const ojson& payload) {
  if (!hooks.emit) return;
  try {
    hooks.emit(payload);
  } catch (...) {
    // A lost progress event must not fail the update.
  }
}

ojson error_event(const std::string& text) {
  ojson j = ojson::object();
  j["progress"] = -1;
  j["error"] = text;
  return j;
}

ojson status_event(int progress, const std::string& status) {
  ojson j = ojson::object();
  j["progress"] = progress;
  j["status"] = status;
  return j;
}

ojson progress_event(uint64_t progress, uint64_t downloaded, uint64_t total) {
  ojson j = ojson::object();
  j["progress"] = progress;
  j["downloaded"] = downloaded;
  j["total"] = total;
  return j;
}

uint64_t parse_length(const std::optional<std::string>& v) {
  if (!v) return 0;
  uint64_t n = 0;
  auto [ptr, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  if (ec != std::errc() || ptr != v->data() + v->size()) return 0;
  return n;
}

uint64_t percent(uint64_t downloaded, uint64_t total) {
  const double p = std::trunc(static_cast<double>(downloaded) / static_cast<double>(total) * 100.0);
  return static_cast<uint64_t>(std::clamp(p, 0.0, 4294967295.0));
}

// Writes the whole download; the file starts private and not executable.
// The file that is started later is written here: anyone else who could
// write to the folder could swap it between the signature check and the start.
Status prepare_download_dir(const fs::path& target, const FileOps& ops) {
  const fs::path dir = target.parent_path();
  std::error_code ec;
  const bool existed = fs::exists(dir, ec);
  if (int e = ops.create_directories(dir))
    return Err("写入文件失败: " + os_error_text(e) + " (路径: " + target.string() + ")");
  // Downloads wait here until they are verified; nobody else needs to see them.
  if (!existed) ::chmod(dir.c_str(), 0700);
  struct stat st {};
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  const bool safe =
      fd >= 0 && ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & S_IWOTH) == 0;
  if (fd >= 0) ::close(fd);
  if (!safe) return Err("更新目录不安全: " + dir.string());
  return {};
}

// A new file only: a name that exists (or is a link) is never written
// through. Opened for reading too, so that the signature is checked against
// what is on the disk.
Result<int> create_download(const fs::path& target, const FileOps& ops) {
  const int fd = ops.open(target, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Err(os_error_text(-fd));
  return fd;
}

// The downloaded file, mapped for the signature check: the page cache holds
// it, not the heap, however large it is.
class MappedFile {
 public:
  explicit MappedFile(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      error_ = errno;
      return;
    }
    if (st.st_size <= 0) return;
    void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) {
      error_ = errno;
      return;
    }
    ::madvise(p, static_cast<size_t>(st.st_size), MADV_SEQUENTIAL);
    data_ = p;
    size_ = static_cast<size_t>(st.st_size);
  }
  ~MappedFile() {
    if (data_) ::munmap(data_, size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }
  int error() const { return error_; }

 private:
  int error_ = 0;
  void* data_ = nullptr;
  size_t size_ = 0;
};

// The error whose text ends in one of these codes means the system refused to
// run the file (a noexec mount, a policy, a format it cannot execute): the user
// can still start it by hand.
bool refused_to_run(const std::string& text) {
  for (int code : {EPERM, ENOEXEC, EACCES})
    if (text.ends_with("(os error " + std::to_string(code) + ")")) return true;
  return false;
}

// Fetches "<url>.sig" and checks it; the reason why not otherwise.
Status check_signature(const std::string& url, const std::string& key, std::string_view data,
                       std::chrono::milliseconds timeout, const std::string& ca_file) {
  HttpRequest req;
  req.ca_file = ca_file;
  req.url = url + ".sig";
  req.timeout = std::min<std::chrono::milliseconds>(timeout, std::chrono::seconds(60));
  req.max_redirects = 10;
  req.secure_only = true;
  HttpResult r = http_send(req, ReplyCap::at_most(kMaxSignatureFile));
  if (!r.ok()) return Err("无法下载签名文件: " + (r.error ? r.error->text : std::string()));
  if (r.response->status < 200 || r.response->status > 299)
    return Err("无法下载签名文件: " + http_status_text(r.response->status));
  auto sig = decode_ed25519_signature(r.response->body);
  if (!sig) return Err("签名文件格式错误");
  if (!ed25519_verify(key, *sig, data)) return Err("签名与文件不符");
  return {};
}

std::string manual_reply(const fs::path& target) {
  return "下载完成。请手动运行: " + target.string();
}

// The user is asked to start the file; the folder is shown to them.
std::string ask_for_manual_start(const UpdateHooks& hooks, const fs::path& target,
                                 const std::string& why) {
  ojson j = status_event(100, "manual_required");
  j["message"] = why + "请手动运行: " + target.string();
  j["path"] = target.string();
  emit(hooks, j);
  if (hooks.open_folder) {
    try {
      (void)hooks.open_folder(target.parent_path().string());
    } catch (...) {
    }
  }
  return manual_reply(target);
}

Result<fs::path> current_exe(const UpdateOptions& o) {
  if (o.exe_path) return *o.exe_path;
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return Err("无法获取当前程序路径: " + os_error_text(ec.value()));
  return p;
}

Result<std::string> announce_failure(const UpdateHooks& hooks, const std::string& text) {
  emit(hooks, error_event(text));
  return Err(text);
}

// What the update works with once its options are checked.
struct UpdatePlan {
  fs::path exe;
  std::string key;  // the raw public key; empty: nothing is started
  fs::path target;
  bool msi = false;
};

Result<UpdatePlan> plan_update(const UpdateOptions& o) {
  if (o.url.empty()) return Err("Download URL is empty");
  auto exe = current_exe(o);
  if (!exe) return Err(exe.error());
  if (!exe->has_parent_path()) return Err("无法获取程序目录");
  UpdatePlan plan;
  plan.exe = *exe;
  if (!o.public_key.empty()) {
    auto k = decode_ed25519_public_key(o.public_key);
    if (!k) return Err("更新签名公钥无效: " + k.error());
    plan.key = *k;
  }
  const Clock& clock = o.clock ? *o.clock : system_clock();
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
  plan.msi = o.url.ends_with(".msi");
  plan.target =
      o.download_dir / ("Tarnwick_CN_update_" + std::to_string(ms) + (plan.msi ? ".msi" : ".exe"));
  return plan;
}

struct Download {
  uint64_t total = 0;  // the announced length; 0 when none was announced
  uint64_t received = 0;
};

// The body straight into the new file, announced as progress events on the
// way; nothing of it is held in memory.
Result<Download> download_update(const UpdateOptions& o, const UpdateHooks& hooks, int fd,
                                 const FileOps& ops, const fs::path& target) {
  Download d;
  HttpRequest req;
  req.url = o.url;
  req.timeout = o.timeout;
  req.max_redirects = 10;
  req.secure_only = true;
  req.ca_file = o.ca_file;
  req.body_fd = fd;
  req.body_file_ops = &ops;
  req.on_head = [&](const HttpResponse& head) {
    // The status is not looked at: an error page fails the signature instead.
    d.total = parse_length(head.header("Content-Length"));
    trace(o.out, "[update] Total size: " + std::to_string(d.total) + " bytes");
    trace(o.out, "[update] Downloading to file...");
    emit(hooks, progress_event(0, 0, d.total));
    return true;
  };
  req.on_body = [&](std::string_view piece) {
    d.received += piece.size();
    if (d.total != 0)
      emit(hooks, progress_event(percent(d.received, d.total), d.received, d.total));
    return true;
  };
  HttpResult r = http_send(req, ReplyCap::at_most(static_cast<size_t>(o.max_bytes)));
  if (!r.response && r.error &&
      (r.error->text == kHttpsRedirectRefused || r.error->text == kPlainHttpRefused))
    return Err("下载失败 (" + http_display_url(o.url) + "): " + r.error->text);
  if (!r.response) return Err(r.error ? r.error->text : std::string("request failed"));
  if (r.error && r.error->kind == HttpFailure::Write)
    return Err("写入文件失败: " + r.error->text + " (路径: " + target.string() + ")");
  if (r.error && r.error->kind == HttpFailure::TooLarge) return Err("下载失败: " + r.error->text);
  if (r.error) {
    return Err("下载中断: " + r.error->text + " (已下载 " + std::to_string(d.received) + " bytes)");
  }
  trace(o.out, "[update] Downloaded " + std::to_string(d.received) + " bytes to file");
  return d;
}

// Checks that all of the download arrived and all of it is on the disk.
Status check_download(int fd, const Download& d, const FileOps& ops, const fs::path& target,
                      std::ostream* out) {
  if (int e = ops.fsync(fd))
    return Err("写入文件失败: " + os_error_text(e) + " (路径: " + target.string() + ")");
  trace(out, "[update] Download complete: " + std::to_string(d.received) + " bytes");

  if (d.total != 0 && d.total != d.received) {
    return Err("下载不完整: 期望 " + std::to_string(d.total) + " bytes, 实际 " +
               std::to_string(d.received) + " bytes");
  }
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return Err("无法读取下载文件: " + os_error_text(errno));
  const uint64_t on_disk = static_cast<uint64_t>(st.st_size);
  if (on_disk != d.received) {
    return Err("文件大小不匹配: 期望 " + std::to_string(d.received) + " bytes, 文件系统显示 " +
               std::to_string(on_disk) + " bytes");
  }
  trace(out, "[update] File verified: " + std::to_string(on_disk) + " bytes on disk");
  return {};
}

// Starts the verified installer; the restart thread it leaves running ends
// the program.
Result<std::string> start_installer(const UpdatePlan& plan, const UpdateOptions& o,
                                    const UpdateHooks& hooks) {
  emit(hooks, status_event(100, "installing"));
  trace(o.out, "[update] Starting installer: " + plan.target.string());
  if (plan.msi) return ask_for_manual_start(hooks, plan.target, "此安装包需要手动安装。");

  trace(o.out, "[update] Attempting to unblock file...");
  if (::chmod(plan.target.c_str(), 0755) != 0) {
    // Starting it below fails with the same cause and is reported there.
  }

  ProcessSpec spec;
  spec.argv = {plan.target.string()};
  spec.cwd = plan.target.parent_path();
  Status started = spawn_detached(spec);
  if (!started) {
    trace(o.out, "[update] Failed to start installer: " + started.error());
    if (refused_to_run(started.error()))
      return ask_for_manual_start(hooks, plan.target, "自动安装被系统阻止。");
    return announce_failure(hooks, "启动安装程序失败: " + started.error());
  }
  trace(o.out, "[update] Installer started successfully");
  trace(o.out, "[update] Installer started, waiting 5s for installation to complete...");
  std::thread([exe = plan.exe, hooks, delays = o.delays, out = o.out] {
    restart_after_update(exe, hooks, delays, out);
  }).detach();
  return std::string("Download complete. Tarnwick will restart shortly.");
}

}  // namespace

std::optional<fs::path> default_update_download_dir(const Env& env) {
  if (auto v = env.get("XDG_CACHE_HOME"); v && !v->empty() && fs::path(*v).is_absolute())
    return fs::path(*v) / "tarnwick" / "updates";
  auto home = home_dir(env);
  if (!home) return std::nullopt;
  return *home / ".cache" / "tarnwick" / "updates";
}

Result<std::string> download_and_run_installer(const UpdateOptions& o, const UpdateHooks& hooks) {
  auto plan = plan_update(o);
  if (!plan) return Err(plan.error());
  const FileOps& ops = o.file_ops ? *o.file_ops : current_file_ops();
  trace(o.out, "[update] Downloading to: " + plan->target.string());

  if (Status dir = prepare_download_dir(plan->target, ops); !dir)
    return announce_failure(hooks, dir.error());
  emit(hooks, status_event(0, "starting"));
  auto fd = create_download(plan->target, ops);
  if (!fd)
    return announce_failure(
        hooks, "写入文件失败: " + fd.error() + " (路径: " + plan->target.string() + ")");
  // Whatever fails from here on, nothing unverified stays where a user might
  // run it.
  auto discard = [&](const std::string& text) {
    ::close(*fd);
    ::unlink(plan->target.c_str());
    return announce_failure(hooks, text);
  };
  auto download = download_update(o, hooks, *fd, ops, plan->target);
  if (!download) return discard(download.error());
  if (Status kept = check_download(*fd, *download, ops, plan->target, o.out); !kept)
    return discard(kept.error());

  // Without a key nothing can vouch for the file, which is then no different
  // from one whose signature is wrong.
  Status sig = Status(Err("未配置更新签名公钥，请设置 " + std::string(kUpdatePublicKeySetting)));
  if (!plan->key.empty()) {
    MappedFile file(*fd);
    if (file.error()) return discard("无法读取下载文件: " + os_error_text(file.error()));
    sig = check_signature(o.url, plan->key, file.bytes(), o.timeout, o.ca_file);
  }
  if (!sig) return discard("安装程序签名无效: " + sig.error());
  // Written and synced already: nothing is lost with the descriptor, and a
  // file still open for writing could not be started.
  ::close(*fd);
  return start_installer(*plan, o, hooks);
}

void restart_after_update(const fs::path& exe, const UpdateHooks& hooks,
                          const RestartDelays& delays, std::ostream* out) {
  std::this_thread::sleep_for(delays.before_start);
  // While this copy holds the guard, the new one would hand its arguments over
  // and end at once, and then this one ends too: nothing would be left running.
  if (hooks.release_single_instance) {
    try {
      (void)hooks.release_single_instance();
    } catch (...) {
    }
  }
  ProcessSpec spec;
  spec.argv = {exe.string()};
  Status first = spawn_detached(spec);
  if (first) {
    trace(out, "[update] New instance spawned successfully, exiting old in 2s...");
  } else {
    trace(out,
          "[update] Failed to spawn new instance: " + first.error() + ", trying again in 3s...");
    std::this_thread::sleep_for(delays.before_retry);
    (void)spawn_detached(spec);
  }
  std::this_thread::sleep_for(delays.before_exit);
  if (hooks.exit) hooks.exit(0);
}

}  // namespace tarnwick
