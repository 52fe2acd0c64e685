/*
 * Drives the updater from download to restart against a loopback HTTP server, with a shell script
 * as the installer and another as the program to start again. The fixture signs the script with a
 * fresh key, serves file and signature from members that a test may change, and records what the
 * hooks are told. A successful run continues on a restart thread after the call returns, so hook
 * records share one mutex and such tests wait for the exit hook. Refusals are checked by their
 * error text, the last event and the absence of leftover files or a started installer. The last
 * test covers the accepted key and signature encodings without a server.
 */
#include "maintenance/update.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "common/base64.h"
#include "maintenance/signature.h"
#include "support/http_standin.h"
#include "support/sandbox.h"
#include "support/tls_redirector.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using test::HttpStandIn;
using test::RecordedRequest;
using test::StandInReply;

// A fresh Ed25519 key pair; signs with the private half.
class TestKey {
 public:
  // Key generation allocates the key because key_ starts out null; from then on the object owns it
  // and the destructor frees it.
  TestKey() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &key_);
    EVP_PKEY_CTX_free(ctx);
  }
  ~TestKey() { EVP_PKEY_free(key_); }
  std::string public_b64() const {
    unsigned char raw[32];
    // Goes in as the size of the buffer and comes back as the number of bytes written, 32 for
    // Ed25519.
    size_t len = sizeof raw;
    EVP_PKEY_get_raw_public_key(key_, raw, &len);
    return base64_encode(std::string_view(reinterpret_cast<char*>(raw), len));
  }
  std::string sign(std::string_view msg) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // No digest is named because Ed25519 does its own hashing; OpenSSL accepts it only in the
    // one-shot form used below, not in update steps.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
    unsigned char sig[64];
    size_t len = sizeof sig;
    EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(msg.data()), msg.size());
    EVP_MD_CTX_free(ctx);
    return std::string(reinterpret_cast<char*>(sig), len);
  }

 private:
  EVP_PKEY* key_ = nullptr;
};

// Polls every 10 ms, for files written by processes the test has no handle on. The check after the
// loop catches a file that appears during the last sleep and gives a zero limit one look.
bool exists_within(const fs::path& p, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (fs::exists(p)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return fs::exists(p);
}

// Gives an empty string when the file cannot be opened, so a missing file shows up as a failed
// comparison.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_executable(const fs::path& p, const std::string& text) {
  // The temporary stream closes at the end of this statement. Linux refuses to execute a file that
  // is still open for writing.
  std::ofstream(p, std::ios::binary) << text;
  fs::permissions(p, fs::perms::owner_all);
}

class UpdateDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    work = test::make_temp_dir("update");
    installed_marker = work / "installed";
    restarted_marker = work / "restarted";
    installer = "#!/bin/sh\necho ran > '" + installed_marker.string() + "'\n";
    // Stands in for the program itself, started again after the update.
    exe = work / "tarnwick";
    write_executable(exe, "#!/bin/sh\necho up > '" + restarted_marker.string() + "'\n");

    // The handler looks at reply and signature when a request arrives, so a test can replace them
    // after SetUp. A path outside these four gets an HTML page with status 404, its signature
    // request included.
    server.set_handler([this](const RecordedRequest& r) {
      if (r.target == "/dl/installer.exe.sig" || r.target == "/dl/pkg.msi.sig")
        return StandInReply::text(200, signature, "application/octet-stream");
      if (r.target == "/dl/installer.exe" || r.target == "/dl/pkg.msi") return reply;
      return StandInReply::text(404, "<html>not found</html>", "text/html");
    });
    reply = StandInReply::text(200, installer, "application/octet-stream");
    signature = key.sign(installer);

    options.url = server.base_url() + "/dl/installer.exe";
    options.download_dir = work / "updates";
    options.public_key = key.public_b64();
    options.exe_path = exe;
    // The fixed clock makes the name of the downloaded file predictable; target() relies on it.
    options.clock = &clock;
    options.out = &out;
    // These replace the waits around the restart. The log lines keep saying 5s, 2s and 3s whatever
    // is set here.
    options.delays = {std::chrono::milliseconds(20), std::chrono::milliseconds(20),
                      std::chrono::milliseconds(20)};

    hooks.emit = [this](const ojson& p) {
      std::lock_guard<std::mutex> lock(mutex);
      events.push_back(p.dump());
    };
    hooks.open_folder = [this](const std::string& path) {
      std::lock_guard<std::mutex> lock(mutex);
      opened.push_back(path);
      return Status();
    };
    hooks.release_single_instance = [this] {
      std::lock_guard<std::mutex> lock(mutex);
      // The new copy creates this marker when it runs, so finding it here would mean that the
      // guard was released too late.
      released_before_start = !fs::exists(restarted_marker);
      ++releases;
      return Status();
    };
    // Records the code instead of ending the process, which would take the test run with it. The
    // notification wakes wait_for_exit().
    hooks.exit = [this](int code) {
      std::lock_guard<std::mutex> lock(mutex);
      exit_codes.push_back(code);
      cv.notify_all();
    };
  }

  // GoogleTest calls this even after a failed ASSERT in the test body, so a test that stops early
  // still waits for its restart thread. Tests that expect a restart must set expect_restart before
  // the call that can start one.
  void TearDown() override {
    // A restart thread still running would call into this fixture after it is gone.
    if (expect_restart) {
      ASSERT_TRUE(wait_for_exit());
    }
  }

  bool wait_for_exit() {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate is tested before waiting, so an exit recorded earlier is not missed, and a
    // spurious wakeup does not end the wait. The result is false after 10 seconds without an exit.
    return cv.wait_for(lock, std::chrono::seconds(10), [this] { return !exit_codes.empty(); });
  }

  // Returns a copy, so callers can compare it without holding the lock.
  std::vector<std::string> recorded() {
    std::lock_guard<std::mutex> lock(mutex);
    return events;
  }

  // The number is the fixture clock's starting time in milliseconds. Once a test advances the
  // clock, this no longer names the file being written, which is why those tests check the whole
  // folder instead.
  fs::path target(const std::string& ext = ".exe") const {
    return options.download_dir / ("Tarnwick_CN_update_1750000000123" + ext);
  }

  TestKey key;
  HttpStandIn server;
  StandInReply reply;
  std::string installer, signature;
  fs::path work, installed_marker, restarted_marker, exe;
  FixedClock clock{std::chrono::system_clock::time_point(std::chrono::milliseconds(1750000000123))};
  std::ostringstream out;
  UpdateOptions options;
  UpdateHooks hooks;

  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> events;
  std::vector<std::string> opened;
  std::vector<int> exit_codes;
  int releases = 0;
  bool released_before_start = false;
  bool expect_restart = false;
};

TEST_F(UpdateDownload, SignedInstallerRunsAndTheProgramRestarts) {
  expect_restart = true;
  auto r = download_and_run_installer(options, hooks);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "Download complete. Tarnwick will restart shortly.");
  EXPECT_TRUE(exists_within(installed_marker, std::chrono::seconds(5)));
  // The exit hook comes after the last log line. Until it has run, the restart thread may still be
  // writing to out, which has no lock of its own.
  ASSERT_TRUE(wait_for_exit());
  // The new copy is a separate process and may write its marker after the old one has reported its
  // exit.
  EXPECT_TRUE(exists_within(restarted_marker, std::chrono::seconds(5)));
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(exit_codes, std::vector<int>{0});
    EXPECT_EQ(releases, 1);
    EXPECT_TRUE(released_before_start) << "the guard must be gone before the new copy starts";
  }
  const std::string n = std::to_string(installer.size());
  // The script arrives in one piece, so progress goes straight from 0 to 100.
  EXPECT_EQ(recorded(), (std::vector<std::string>{
                            R"({"progress":0,"status":"starting"})",
                            R"({"progress":0,"downloaded":0,"total":)" + n + "}",
                            R"({"progress":100,"downloaded":)" + n + R"(,"total":)" + n + "}",
                            R"({"progress":100,"status":"installing"})"}));
  EXPECT_EQ(read_all(target()), installer);
  // The file becomes executable only on the way to being started; during the download it is 0600,
  // as the next test checks.
  EXPECT_EQ(fs::status(target()).permissions() & fs::perms::all, fs::perms(0755));
  const std::string p = target().string();
  EXPECT_EQ(out.str(), "[update] Downloading to: " + p + "\n[update] Total size: " + n +
                           " bytes\n[update] Downloading to file...\n[update] Downloaded " + n +
                           " bytes to file\n[update] Download complete: " + n +
                           " bytes\n[update] File verified: " + n +
                           " bytes on disk\n[update] Starting installer: " + p +
                           "\n[update] Attempting to unblock file...\n[update] Installer started "
                           "successfully\n[update] Installer started, waiting 5s for installation "
                           "to complete...\n[update] New instance spawned successfully, exiting "
                           "old in 2s...\n");
  // The folder holds downloads that are not verified yet.
  EXPECT_EQ(fs::status(options.download_dir).permissions() & fs::perms::all, fs::perms(0700));
}

// Each piece is already in the private file when its progress is announced.
TEST_F(UpdateDownload, ProgressPerPieceStreamedToThePrivateFile) {
  // Three pieces of one byte each against an announced 3. (Three bytes make no
  // program, so it ends with the user asked to start it.)
  installer = "abc";
  signature = key.sign(installer);
  reply = StandInReply{};
  for (char c : installer)
    reply.body_pieces.emplace_back(std::string(1, c), std::chrono::milliseconds(30));
  std::vector<std::string> on_disk;
  // The wrapper must call this copy. Calling hooks.emit from inside it would call the wrapper
  // again without end.
  auto record = hooks.emit;
  hooks.emit = [&](const ojson& p) {
    // The starting and installing events have no downloaded field, so its presence is tested
    // before it is read. The announcement with 0 bytes is skipped because nothing has been written
    // yet.
    if (p.contains("downloaded") && p["downloaded"] != 0) {
      on_disk.push_back(read_all(target()));
      EXPECT_EQ(fs::status(target()).permissions() & fs::perms::all, fs::perms(0600));
    }
    record(p);
  };
  auto r = download_and_run_installer(options, hooks);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(on_disk, (std::vector<std::string>{"a", "ab", "abc"}));
  auto ev = recorded();
  // Six events are indexed below, and the request to start the file by hand may follow them.
  ASSERT_GE(ev.size(), 6u);
  EXPECT_EQ(ev[1], R"({"progress":0,"downloaded":0,"total":3})");
  // Percentages are cut off, not rounded: 1 of 3 gives 33, and 2 of 3 gives 66 although it is
  // nearer to 67.
  EXPECT_EQ(ev[2], R"({"progress":33,"downloaded":1,"total":3})");
  EXPECT_EQ(ev[3], R"({"progress":66,"downloaded":2,"total":3})");
  EXPECT_EQ(ev[4], R"({"progress":100,"downloaded":3,"total":3})");
  EXPECT_EQ(ev[5], R"({"progress":100,"status":"installing"})");
}

// A download past the cap is refused, announced or not, and nothing of it is
// kept; one at the cap goes through.
TEST_F(UpdateDownload, ADownloadPastItsCapIsRefused) {
  // The padding is one long shell comment, so the larger script still runs in the final, accepted
  // download.
  installer += "#" + std::string(256 * 1024, 'u') + "\n";
  signature = key.sign(installer);
  // One byte short of the file, the smallest excess there can be.
  options.max_bytes = installer.size() - 1;
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "announced");
    reply = StandInReply::text(200, installer, "application/octet-stream");
    // A chunked body announces no length, so its excess shows only while the bytes are counted.
    reply.chunked = chunked;
    clock.advance(std::chrono::milliseconds(1));
    auto r = download_and_run_installer(options, hooks);
    ASSERT_FALSE(r.ok());
    const std::string want =
        "下载失败: 响应过大 (超过 " + std::to_string(options.max_bytes) + " bytes)";
    EXPECT_EQ(r.error(), want);
    EXPECT_EQ(recorded().back(), ojson({{"progress", -1}, {"error", want}}).dump());
    EXPECT_TRUE(fs::is_empty(options.download_dir)) << "a refused download was left behind";
  }
  // Set only now because the refused downloads start no restart thread, and TearDown would wait 10
  // seconds for an exit that never comes. The reply is still the chunked one from the loop's
  // second round.
  expect_restart = true;
  options.max_bytes = installer.size();
  clock.advance(std::chrono::milliseconds(1));
  auto r = download_and_run_installer(options, hooks);
  ASSERT_TRUE(r.ok()) << r.error();
}

TEST_F(UpdateDownload, ChunkedBodyHasNoProgressEvents) {
  expect_restart = true;
  reply = StandInReply{};
  reply.chunked = true;
  // The pieces join up to the same script, so the signature from SetUp still fits. Without an
  // announced length the total is reported as 0 and there is no percentage to send.
  reply.body_pieces = {{installer.substr(0, 5), std::chrono::milliseconds(0)},
                       {installer.substr(5), std::chrono::milliseconds(20)}};
  auto r = download_and_run_installer(options, hooks);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(recorded(), (std::vector<std::string>{R"({"progress":0,"status":"starting"})",
                                                  R"({"progress":0,"downloaded":0,"total":0})",
                                                  R"({"progress":100,"status":"installing"})"}));
  EXPECT_TRUE(exists_within(installed_marker, std::chrono::seconds(5)));
}

TEST_F(UpdateDownload, PrematureCloseIsAnInterruptedDownload) {
  // The error counts the full installer as received, and its signature would match. The broken end
  // of the body must therefore be noticed before the signature gets a say.
  reply.close_mid_body = true;
  auto r = download_and_run_installer(options, hooks);
  ASSERT_FALSE(r.ok());
  const std::string want = "下载中断: request or response body error (已下载 " +
                           std::to_string(installer.size()) + " bytes)";
  EXPECT_EQ(r.error(), want);
  EXPECT_EQ(recorded().back(), ojson({{"progress", -1}, {"error", want}}).dump());
  EXPECT_FALSE(fs::exists(target()));
}

TEST_F(UpdateDownload, AnythingNotSignedIsRefusedAndDeleted) {
  struct Case {
    const char* name;
    std::string url;
    std::string sig;
    std::string error;
  };
  TestKey other;
  // The URLs are copied here, before the loop overwrites options.url. In the first case the 404
  // page itself is saved like a download and fails only because no signature file exists for it.
  // The second case signs the right bytes with the wrong key, the third the wrong bytes with the
  // right key.
  const std::vector<Case> cases = {
      {"an error page", server.base_url() + "/dl/missing.exe", "",
       "安装程序签名无效: 无法下载签名文件: 404 Not Found"},
      {"signed by another key", options.url, other.sign(installer),
       "安装程序签名无效: 签名与文件不符"},
      {"a signature of other bytes", options.url, key.sign("something else"),
       "安装程序签名无效: 签名与文件不符"},
      {"a malformed signature file", options.url, "not a signature",
       "安装程序签名无效: 签名文件格式错误"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    signature = c.sig;
    options.url = c.url;
    // Each case downloads to a file name of its own.
    clock.advance(std::chrono::milliseconds(1));
    auto r = download_and_run_installer(options, hooks);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(recorded().back(), ojson({{"progress", -1}, {"error", c.error}}).dump());
    EXPECT_TRUE(fs::is_empty(options.download_dir)) << "a refused download was left behind";
  }
  // Gives an installer started by mistake time to leave its marker; without the pause the check
  // could pass too early.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(installed_marker));
}

TEST_F(UpdateDownload, SignatureAsBase64TextIsAccepted) {
  expect_restart = true;
  // The 64 raw bytes become 88 characters of text, and the line break that text files end with is
  // tolerated.
  signature = base64_encode(key.sign(installer)) + "\n";
  auto r = download_and_run_installer(options, hooks);
  ASSERT_TRUE(r.ok()) << r.error();
}

TEST_F(UpdateDownload, WithoutAKeyTheDownloadFailsItsCheck) {
  // An empty key does not stop the download, only its check. A malformed key is refused before any
  // event, as FailuresBeforeAndAfterTheRequest shows.
  options.public_key.clear();
  auto r = download_and_run_installer(options, hooks);
  ASSERT_FALSE(r.ok());
  const std::string want = "安装程序签名无效: 未配置更新签名公钥，请设置 update_public_key";
  EXPECT_EQ(r.error(), want);
  auto ev = recorded();
  // Starting, 0 bytes, all bytes, then the error; the installing event is never reached.
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(ev.back(), ojson({{"progress", -1}, {"error", want}}).dump());
  // Nothing is left for anyone to start, nothing shown, fetched or run.
  EXPECT_TRUE(fs::is_empty(options.download_dir));
  EXPECT_TRUE(opened.empty());
  // The one request is for the installer. Without a key its signature file is not even asked for.
  EXPECT_EQ(server.request_count(), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(installed_marker));
}

TEST_F(UpdateDownload, PackagesAreLeftToTheUser) {
  // The handler serves the same script and signature under this name, so the package passes its
  // check. The extension of the URL carries over to the saved file.
  options.url = server.base_url() + "/dl/pkg.msi";
  auto r = download_and_run_installer(options, hooks);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "下载完成。请手动运行: " + target(".msi").string());
  auto ev = recorded();
  ASSERT_GE(ev.size(), 2u);
  EXPECT_EQ(ev[ev.size() - 2], R"({"progress":100,"status":"installing"})");
  EXPECT_NE(ev.back().find("manual_required"), std::string::npos);
  // The folder is opened once for the user. No restart follows, so expect_restart stays false.
  EXPECT_EQ(opened.size(), 1u);
}

TEST_F(UpdateDownload, AFileTheSystemWillNotRunIsLeftToTheUser) {
  // The literal is split because E is a hex digit and would otherwise be read as part of the
  // escape.
  installer =
      "\x7f"
      "ELF but not really";
  // Signed correctly, so the refusal comes from the system when the file is started and not from
  // the signature check. The call still counts as a success.
  signature = key.sign(installer);
  reply = StandInReply::text(200, installer, "application/octet-stream");
  auto r = download_and_run_installer(options, hooks);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "下载完成。请手动运行: " + target().string());
  EXPECT_NE(recorded().back().find("自动安装被系统阻止。"), std::string::npos);
  EXPECT_NE(out.str().find("[update] Failed to start installer: Exec format error (os error 8)"),
            std::string::npos)
      << out.str();
}

TEST_F(UpdateDownload, FailuresBeforeAndAfterTheRequest) {
  options.url.clear();
  auto r = download_and_run_installer(options, hooks);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Download URL is empty");
  EXPECT_TRUE(recorded().empty());

  // Four Base64 characters carry three bytes, too few for a 32-byte key.
  options.public_key = "AAAA";
  options.url = server.base_url() + "/dl/installer.exe";
  r = download_and_run_installer(options, hooks);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("更新签名公钥无效: ", 0), 0u) << r.error();
  EXPECT_TRUE(recorded().empty());
  options.public_key = key.public_b64();

  options.url = "not a url";
  r = download_and_run_installer(options, hooks);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "builder error");
  // The two earlier calls sent no events, so the list holds only those of this one.
  EXPECT_EQ(recorded(), (std::vector<std::string>{R"({"progress":0,"status":"starting"})",
                                                  R"({"progress":-1,"error":"builder error"})"}));

  options.url = "http://127.0.0.1:" + std::to_string(test::unused_loopback_port()) + "/x.exe";
  r = download_and_run_installer(options, hooks);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "error sending request for url (" + options.url + ")");
}

TEST_F(UpdateDownload, UnwritableFolder) {
  // The open step fails with EACCES without touching real permissions, which would not stop a test
  // run as root.
  FailingFileOps denied(FailingFileOps::Step::open, EACCES);
  options.file_ops = &denied;
  auto r = download_and_run_installer(options, hooks);
  ASSERT_FALSE(r.ok());
  const std::string want =
      "写入文件失败: Permission denied (os error 13) (路径: " + target().string() + ")";
  EXPECT_EQ(r.error(), want);
  EXPECT_EQ(recorded().back(), ojson({{"progress", -1}, {"error", want}}).dump());
}

// The file that is started later must be one the program created itself, in a
// folder nobody else can write to.
TEST_F(UpdateDownload, UnsafeFolderOrExistingNameIsNeverWrittenThrough) {
  fs::create_directories(options.download_dir);
  // Set explicitly because the mode of a newly created folder depends on the umask.
  fs::permissions(options.download_dir, fs::perms(0777), fs::perm_options::replace);
  auto open_to_all = download_and_run_installer(options, hooks);
  ASSERT_FALSE(open_to_all.ok());
  EXPECT_EQ(open_to_all.error(), "更新目录不安全: " + options.download_dir.string());
  // The folder is judged before anything is requested.
  EXPECT_EQ(server.request_count(), 0u);

  fs::permissions(options.download_dir, fs::perms(0700), fs::perm_options::replace);
  const fs::path elsewhere = work / "elsewhere.exe";
  // The link points to a file that does not exist. An open that merely creates missing files would
  // follow it and write to elsewhere.exe, so the name must be refused if anything is there, even a
  // dangling link.
  fs::create_symlink(elsewhere, target());
  auto linked = download_and_run_installer(options, hooks);
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error(),
            "写入文件失败: File exists (os error 17) (路径: " + target().string() + ")");
  EXPECT_FALSE(fs::exists(elsewhere));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(installed_marker));
}

TEST_F(UpdateDownload, RedirectFromHttpsToHttpIsRefused) {
  test::TlsRedirector tls(server.base_url() + "/dl/installer.exe");
  ASSERT_TRUE(tls.ok());
  options.url = tls.base_url() + "/dl/installer.exe";
  // With this certificate accepted the TLS connection succeeds, and the redirect is the only thing
  // left to refuse.
  options.ca_file = tls.ca_file();
  auto r = download_and_run_installer(options, hooks);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "下载失败 (" + options.url + "): 拒绝从 https 重定向到 http");
  // The plain HTTP address is never contacted.
  EXPECT_EQ(server.request_count(), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(installed_marker));
}

TEST_F(UpdateDownload, ARestartThatFailsOnceIsTriedAgain) {
  std::ostringstream trace;
  // Called directly, so it has finished when it returns and TearDown has nothing to wait for. The
  // program stays missing, so no attempt can succeed, yet the guard is released just once and the
  // old copy still exits with 0.
  restart_after_update(work / "no-such-program", hooks, options.delays, &trace);
  EXPECT_EQ(trace.str(),
            "[update] Failed to spawn new instance: No such file or directory (os error 2), trying "
            "again in 3s...\n");
  // Taken only after the call, because the hooks lock the same mutex.
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(exit_codes, std::vector<int>{0});
  EXPECT_EQ(releases, 1);
}

TEST(UpdateSignature, KeyAndSignatureForms) {
  TestKey key;
  auto raw = decode_ed25519_public_key(" " + key.public_b64() + "\n");
  ASSERT_TRUE(raw.ok()) << raw.error();
  EXPECT_EQ(raw->size(), 32u);
  // The DER form that openssl writes for a public key.
  const std::string spki =
      std::string("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12) + *raw;
  auto from_der = decode_ed25519_public_key(base64_encode(spki));
  ASSERT_TRUE(from_der.ok());
  EXPECT_EQ(*from_der, *raw);
  EXPECT_FALSE(decode_ed25519_public_key("not base64!").ok());
  // One byte short of a key.
  EXPECT_FALSE(decode_ed25519_public_key(base64_encode(std::string(31, 'k'))).ok());

  const std::string sig = key.sign("payload");
  EXPECT_TRUE(ed25519_verify(*raw, sig, "payload"));
  EXPECT_FALSE(ed25519_verify(*raw, sig, "payload!"));
  EXPECT_EQ(decode_ed25519_signature(base64_encode(sig)), sig);
  // 63 bytes are neither a raw signature nor its Base64 text, and the result is empty instead of a
  // cut-off signature.
  EXPECT_EQ(decode_ed25519_signature(sig.substr(1)), std::nullopt);
}

}  // namespace
}  // namespace tarnwick
