#include "config_writer/memory_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "test_files.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using test::file_text;
using test::put_file;
using test::TempHome;

void set_mtime(const fs::path& p, time_t t) {
  struct timespec times[2] = {{t, 0}, {t, 0}};
  ::utimensat(AT_FDCWD, p.c_str(), times, 0);
}

class MemoryFiles : public ::testing::Test {
 protected:
  // Local time is eight hours ahead of UTC, without needing zone files.
  void SetUp() override {
    ::setenv("TZ", "UTC-8", 1);
    ::tzset();
  }
  TempHome home;
};

TEST_F(MemoryFiles, ListsEveryTableFileWithItsDetails) {
  put_file(home / "CLAUDE.md", "中文");
  set_mtime(home / "CLAUDE.md", 1741309500);  // 2025-03-07 01:05 UTC
  auto files = get_memory_files("claude-code", home.env);
  ASSERT_TRUE(files.ok()) << files.error();
  ojson got = ojson::array();
  for (const auto& f : *files) got.push_back(to_json(f));
  EXPECT_EQ(dump_json(got), R"([{"name":"CLAUDE.md","path":")" + (home / "CLAUDE.md").string() +
                                R"(","content":"中文","modified":"2025-03-07 09:05","size":6},)"
                                R"({"name":"MEMORY.md","path":")" +
                                (home / ".claude/MEMORY.md").string() +
                                R"(","content":"","modified":"-","size":0}])");
  EXPECT_FALSE(fs::exists(home / ".claude"));

  put_file(home / ".openclaw/SOUL.md", "0123456\xff\xfe\xfd");
  auto claw = get_memory_files("openclaw", home.env);
  ASSERT_TRUE(claw.ok());
  std::string names;
  for (const auto& f : *claw) names += f.name + " ";
  EXPECT_EQ(names, "AGENTS.md SOUL.md MEMORY.md USER.md TOOLS.md ");
  EXPECT_EQ((*claw)[1].content, "");
  EXPECT_EQ((*claw)[1].size, 0u);
  EXPECT_NE((*claw)[1].modified, "-");

  auto hermes = get_memory_files("hermes-agent", home.env);
  ASSERT_TRUE(hermes.ok());
  EXPECT_EQ(hermes->size(), 4u);
  EXPECT_EQ((*hermes)[0].path, (home / ".hermes/AGENTS.md").string());
}

// A FIFO that hands `text` to whoever opens it for reading, so a reader that
// does read it is seen to.
class TalkingFifo {
 public:
  TalkingFifo(const fs::path& path, std::string text) : path_(path), text_(std::move(text)) {
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    writer_ = std::thread([this] {
      while (!done_) {
        int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
          (void)!::write(fd, text_.data(), text_.size());
          ::close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  ~TalkingFifo() {
    done_ = true;
    writer_.join();
  }

 private:
  fs::path path_;
  std::string text_;
  std::atomic<bool> done_{false};
  std::thread writer_;
};

// The list is read on the UI thread: what is no regular file is not read (a
// FIFO would hold the window, a device could be read forever), nor a file
// past the cap; each shows as a file that cannot be read.
TEST_F(MemoryFiles, OnlyRegularFilesWithinTheCapAreRead) {
  TalkingFifo fifo(home / "CLAUDE.md", "from the pipe");
  fs::create_directories(home / ".claude");
  fs::create_symlink("/dev/zero", home / ".claude/MEMORY.md");
  put_file(home / ".hermes/AGENTS.md", std::string(kMemoryFileMaxBytes, 'a'));
  {
    // Sparse: a byte past the cap costs nothing on disk.
    int fd = ::open((home / ".hermes/SOUL.md").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kMemoryFileMaxBytes + 1)), 0);
    ::close(fd);
  }

  auto claude = get_memory_files("claude-code", home.env);
  ASSERT_TRUE(claude.ok()) << claude.error();
  for (const MemoryFile& f : *claude) {
    EXPECT_EQ(f.content, "") << f.name;
    EXPECT_EQ(f.size, 0u) << f.name;
    EXPECT_NE(f.modified, "-") << f.name;
  }
  auto hermes = get_memory_files("hermes-agent", home.env);
  ASSERT_TRUE(hermes.ok()) << hermes.error();
  EXPECT_EQ((*hermes)[0].size, kMemoryFileMaxBytes);
  EXPECT_EQ((*hermes)[1].content, "");
  EXPECT_EQ((*hermes)[1].size, 0u);
  EXPECT_NE((*hermes)[1].modified, "-");
}

TEST_F(MemoryFiles, UnsupportedToolsNameTheIdAsSent) {
  for (std::string id : {"codex", "claude-desktop", "OpenClaw", ""}) {
    auto r = get_memory_files(id, home.env);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "工具 " + id + " 不支持记忆文件");
  }
}

TEST_F(MemoryFiles, SaveOnlyToTableFiles) {
  auto claude = (home / "CLAUDE.md").string();
  ASSERT_TRUE(save_memory_file(claude, "# rules\n", home.env).ok());
  EXPECT_EQ(file_text(claude), "# rules\n");
  ASSERT_TRUE(save_memory_file(claude, "", home.env).ok());
  EXPECT_TRUE(fs::exists(claude));
  EXPECT_EQ(file_text(claude), "");
  // A normalised spelling of the same path is the same file.
  ASSERT_TRUE(save_memory_file((home / "x/../CLAUDE.md").string(), "v2", home.env).ok());
  EXPECT_EQ(file_text(claude), "v2");

  // The folder of a tool that has not run yet is not created.
  auto r = save_memory_file((home / ".hermes/SOUL.md").string(), "x", home.env);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("保存失败: ", 0), 0u);
  EXPECT_FALSE(fs::exists(home / ".hermes"));

  for (const fs::path& other : {home / "notes.md", home / ".bashrc", fs::path("CLAUDE.md")}) {
    auto refused = save_memory_file(other.string(), "x", home.env);
    ASSERT_FALSE(refused.ok()) << other;
    EXPECT_EQ(refused.error().rfind("保存失败: ", 0), 0u);
  }
  EXPECT_FALSE(fs::exists(home / "notes.md"));
  EXPECT_FALSE(fs::exists(home / ".bashrc"));
}

TEST_F(MemoryFiles, SaveWritesThroughALinkAndKeepsTheMode) {
  put_file(home / "dotfiles/CLAUDE.md", "old");
  ::chmod((home / "dotfiles/CLAUDE.md").c_str(), 0644);
  fs::create_symlink(home / "dotfiles/CLAUDE.md", home / "CLAUDE.md");
  ASSERT_TRUE(save_memory_file((home / "CLAUDE.md").string(), "new", home.env).ok());
  EXPECT_TRUE(fs::is_symlink(home / "CLAUDE.md"));
  EXPECT_EQ(file_text(home / "dotfiles/CLAUDE.md"), "new");
  EXPECT_EQ(test::file_mode(home / "dotfiles/CLAUDE.md"), 0644u);
}

// The page edits what the listing showed, so a save over a file the listing
// could not read whole would replace it with a draft that started from
// nothing. Each such file is refused as it is when saving and stays as it was.
TEST_F(MemoryFiles, SaveLeavesAFileTheListingCouldNotReadWhole) {
  struct Case {
    const char* what;
    std::string rel;
    std::function<void(const fs::path&)> make;
    const char* cause;
  };
  const std::string big(kMemoryFileMaxBytes + 1, 'a');
  const std::vector<Case> cases = {
      {"past the cap", "CLAUDE.md", [&](const fs::path& p) { put_file(p, big); },
       "file larger than 8 MiB"},
      {"not UTF-8", ".claude/MEMORY.md",
       [](const fs::path& p) { put_file(p, "0123456\xff\xfe\xfd"); },
       "stream did not contain valid UTF-8"},
      {"a FIFO", ".hermes/AGENTS.md",
       [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
      {"a link to a FIFO", ".hermes/SOUL.md",
       [](const fs::path& p) {
         ASSERT_EQ(::mkfifo((p.parent_path() / "pipe").c_str(), 0600), 0);
         fs::create_symlink(p.parent_path() / "pipe", p);
       },
       "not a regular file"},
      {"a folder", ".hermes/USER.md", [](const fs::path& p) { fs::create_directories(p); },
       "Is a directory"},
      // The device is made here rather than linking to /dev/null: a save that
      // went through would replace the device node it reaches.
      {"a link to a device", ".openclaw/TOOLS.md",
       [](const fs::path& p) {
         if (::mknod((p.parent_path() / "null").c_str(), S_IFCHR | 0600, ::makedev(1, 3)) != 0)
           return;
         fs::create_symlink(p.parent_path() / "null", p);
       },
       "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path p = home / c.rel;
    fs::create_directories(p.parent_path());
    c.make(p);
    if (!fs::exists(fs::symlink_status(p))) continue;  // no device without CAP_MKNOD
    struct stat before {};
    ASSERT_EQ(::lstat(p.c_str(), &before), 0);
    const std::string bytes = S_ISREG(before.st_mode) ? file_text(p) : "";

    auto r = save_memory_file(p.string(), "one line\n", home.env);
    const std::string error = r.ok() ? "(saved)" : r.error();
    EXPECT_EQ(error.rfind("保存失败: ", 0), 0u) << error;
    EXPECT_NE(error.find(c.cause), std::string::npos) << error;

    struct stat after {};
    ASSERT_EQ(::lstat(p.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    if (S_ISREG(before.st_mode)) {
      EXPECT_TRUE(file_text(p) == bytes);
    }
    if (S_ISLNK(before.st_mode)) {
      struct stat led {};
      ASSERT_EQ(::stat(p.c_str(), &led), 0);
      EXPECT_FALSE(S_ISREG(led.st_mode));
    }
  }

  // What counts is the file when saving, not when it was listed.
  const fs::path soul = home / ".openclaw/SOUL.md";
  put_file(soul, "small");
  auto listed = get_memory_files("openclaw", home.env);
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ((*listed)[1].content, "small");
  put_file(soul, big);
  EXPECT_FALSE(save_memory_file(soul.string(), "small, edited", home.env).ok());
  EXPECT_EQ(fs::file_size(soul), big.size());
}

// What the listing reads whole, or finds missing, is still saved.
TEST_F(MemoryFiles, SaveReplacesWhatTheListingReadOrFoundMissing) {
  const fs::path claude = home / "CLAUDE.md";
  put_file(claude, std::string(kMemoryFileMaxBytes, 'a'));
  ASSERT_TRUE(save_memory_file(claude.string(), "short", home.env).ok());
  EXPECT_EQ(file_text(claude), "short");

  // A tool's folder kept elsewhere, linked from the home folder.
  put_file(home / "dotfiles/.claude/MEMORY.md", "old");
  fs::create_symlink(home / "dotfiles/.claude", home / ".claude");
  ASSERT_TRUE(save_memory_file((home / ".claude/MEMORY.md").string(), "new", home.env).ok());
  EXPECT_EQ(file_text(home / "dotfiles/.claude/MEMORY.md"), "new");

  // A link that leads nowhere is listed as missing, and the save creates the file.
  fs::create_directories(home / ".hermes");
  fs::create_symlink(home / "gone/USER.md", home / ".hermes/USER.md");
  ASSERT_TRUE(save_memory_file((home / ".hermes/USER.md").string(), "me", home.env).ok());
  EXPECT_EQ(file_text(home / ".hermes/USER.md"), "me");
}

TEST_F(MemoryFiles, DeleteRules) {
  auto memory = (home / ".claude/MEMORY.md").string();
  put_file(memory, "x");
  ASSERT_TRUE(delete_memory_file(memory, home.env).ok());
  EXPECT_FALSE(fs::exists(memory));

  auto r = delete_memory_file(memory, home.env);
  EXPECT_EQ(r.error(), "文件不存在: " + memory);

  put_file(home / "notes.MD", "x");
  put_file(home / "notes.txt", "x");
  EXPECT_EQ(delete_memory_file((home / "notes.MD").string(), home.env).error(),
            "仅允许删除 .md 记忆文件，拒绝删除: notes.MD");
  EXPECT_EQ(delete_memory_file((home / "notes.txt").string(), home.env).error(),
            "仅允许删除 .md 记忆文件，拒绝删除: notes.txt");
  EXPECT_TRUE(fs::exists(home / "notes.MD"));

  // A Markdown file outside the table stays.
  put_file(home / "project/README.md", "x");
  EXPECT_FALSE(delete_memory_file((home / "project/README.md").string(), home.env).ok());
  EXPECT_TRUE(fs::exists(home / "project/README.md"));

  // An empty folder in a memory file's place is not removed.
  fs::create_directories(home / ".openclaw/USER.md");
  r = delete_memory_file((home / ".openclaw/USER.md").string(), home.env);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("删除失败: ", 0), 0u) << r.error();
  EXPECT_TRUE(fs::is_directory(home / ".openclaw/USER.md"));
}

}  // namespace
}  // namespace tarnwick
