#include "common/fs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <vector>

#include "support/sandbox.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

const AtomicWriteTexts kTexts{"mkdir: ", "write: ", "rename: "};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(const fs::path& p, const std::string& s, mode_t mode) {
  std::ofstream(p, std::ios::binary) << s;
  ::chmod(p.c_str(), mode);
}

mode_t mode_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(OsErrorText, AppendsNumber) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
}

TEST(AtomicWrite, TempPathReplacesExtension) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/h/.claude/settings.json", "/h/.claude/settings.tmp"},
      {"/h/.claude.json", "/h/.claude.tmp"},
      {"/h/.claude", "/h/.claude.tmp"},
      {"/h/config.yaml", "/h/config.tmp"},
      {"/h/a.b.toml", "/h/a.b.tmp"},
      {"/h/dir.d/Makefile", "/h/dir.d/Makefile.tmp"},
      {"rel.json", "rel.tmp"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(atomic_temp_path(in).string(), out) << in;
}

TEST(AtomicWrite, NewFileIsPrivateAndParentsAreCreated) {
  fs::path target = test::make_temp_dir() / "a" / "b" / "settings.json";
  mode_t old_mask = ::umask(0);  // the 0600 must not depend on the umask
  ASSERT_TRUE(write_file_atomic(target, "{\n  \"k\": \"\xE4\xB8\xAD\"\n}", kTexts).ok());
  EXPECT_EQ(slurp(target), "{\n  \"k\": \"\xE4\xB8\xAD\"\n}");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_FALSE(fs::exists(atomic_temp_path(target)));
  ::umask(old_mask);
}

TEST(AtomicWrite, RewriteKeepsTargetModeAndIgnoresStaleTempMode) {
  fs::path dir = test::make_temp_dir();
  for (mode_t m : {0644u, 0640u, 0600u, 0755u}) {
    fs::path target = dir / std::string("f").append(std::to_string(m)).append(".json");
    put(target, "old", m);
    put(atomic_temp_path(target), "stale", 0666);
    ASSERT_TRUE(write_file_atomic(target, "new", kTexts).ok());
    EXPECT_EQ(slurp(target), "new");
    EXPECT_EQ(mode_of(target), m);
  }
  // No target, but a stale world-readable temp file: the result is still private.
  fs::path fresh = dir / "fresh.json";
  put(atomic_temp_path(fresh), "stale-and-longer", 0666);
  ASSERT_TRUE(write_file_atomic(fresh, "x", kTexts).ok());
  EXPECT_EQ(slurp(fresh), "x");
  EXPECT_EQ(mode_of(fresh), 0600u);
}

TEST(AtomicWrite, RenameFailureLeavesCompleteTempFile) {
  // A non-empty folder at the target makes rename fail even for root.
  fs::path target = test::make_temp_dir() / "settings.json";
  fs::create_directories(target / "inside");
  Status s = write_file_atomic(target, "complete text", kTexts);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "rename: " + os_error_text(EISDIR));
  EXPECT_EQ(slurp(atomic_temp_path(target)), "complete text");
  EXPECT_TRUE(fs::is_directory(target / "inside"));
}

TEST(AtomicWrite, InjectedFailuresNeverTouchTheTarget) {
  struct Case {
    FailingFileOps::Step step;
    int err;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {FailingFileOps::Step::create_directories, EACCES, "mkdir: "},
      {FailingFileOps::Step::open, EMFILE, "write: "},
      {FailingFileOps::Step::write, ENOSPC, "write: "},
      {FailingFileOps::Step::fchmod, EPERM, "write: "},
      {FailingFileOps::Step::fsync, EIO, "write: "},
      {FailingFileOps::Step::rename, EXDEV, "rename: "},
  };
  fs::path dir = test::make_temp_dir();
  int n = 0;
  for (const auto& c : cases) {
    fs::path target = dir / std::string("t").append(std::to_string(n++)) / "config.toml";
    fs::create_directories(target.parent_path());
    put(target, "previous", 0644);
    FailingFileOps ops(c.step, c.err, /*partial=*/true);
    Status s = write_file_atomic(target, "replacement text", kTexts, ops);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), c.prefix + os_error_text(c.err));
    EXPECT_EQ(slurp(target), "previous");
    EXPECT_EQ(mode_of(target), 0644u);
  }
}

TEST(AtomicWrite, ShortWriteLeavesPartialTempOnly) {
  fs::path target = test::make_temp_dir() / "x.json";
  put(target, "old", 0600);
  FailingFileOps ops(FailingFileOps::Step::write, ENOSPC, true);
  ASSERT_FALSE(write_file_atomic(target, "12345678", kTexts, ops).ok());
  EXPECT_EQ(slurp(atomic_temp_path(target)), "1234");
  EXPECT_EQ(slurp(target), "old");
  // The next successful write replaces the leftover.
  ASSERT_TRUE(write_file_atomic(target, "12345678", kTexts).ok());
  EXPECT_EQ(slurp(target), "12345678");
  EXPECT_FALSE(fs::exists(atomic_temp_path(target)));
}

TEST(AtomicWrite, SymlinkAtTempPathIsNotFollowed) {
  fs::path dir = test::make_temp_dir();
  fs::path victim = dir / "victim";
  put(victim, "keep", 0644);
  fs::path target = dir / "cfg.json";
  fs::create_symlink(victim, atomic_temp_path(target));
  Status s = write_file_atomic(target, "evil", kTexts);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "write: " + os_error_text(ELOOP));
  EXPECT_EQ(slurp(victim), "keep");
  EXPECT_FALSE(fs::exists(target));
}

TEST(AtomicWrite, RealMkdirFailureUsesMkdirText) {
  fs::path dir = test::make_temp_dir();
  put(dir / "file", "", 0644);
  Status s = write_file_atomic(dir / "file" / "sub" / "x.json", "x", kTexts);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().rfind("mkdir: ", 0), 0u) << s.error();
  EXPECT_NE(s.error().find(" (os error "), std::string::npos) << s.error();
}

TEST(AtomicWrite, ScopedFileOpsReachesCallersThatPassNone) {
  fs::path target = test::make_temp_dir() / "s.json";
  {
    FailingFileOps ops(FailingFileOps::Step::fsync, EIO);
    ScopedFileOps scope(ops);
    Status s = write_file_atomic(target, "x", kTexts);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "write: " + os_error_text(EIO));
  }
  EXPECT_TRUE(write_file_atomic(target, "x", kTexts).ok());
}

TEST(ReadFileBytes, ReadsBinaryAndReportsOsText) {
  fs::path dir = test::make_temp_dir();
  std::string bytes("a\0\xFF\r\nz", 6);
  put(dir / "bin", bytes, 0600);
  auto r = read_file_bytes(dir / "bin");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, bytes);

  auto missing = read_file_bytes(dir / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  auto folder = read_file_bytes(dir);
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), "Is a directory (os error 21)");
}

// Both the kernel's resolution and the step-by-step fall-back answer the same
// for every way out of the folder.
TEST(OpenBeneath, NoLinkAndNoWayOutWithOrWithoutTheKernelsHelp) {
  const fs::path dir = test::make_temp_dir("beneath");
  const fs::path outside = test::make_temp_dir("beneath-out");
  fs::create_directories(dir / "a" / "b");
  put(dir / "a" / "b" / "f", "inside", 0600);
  put(outside / "secret", "secret", 0600);
  fs::create_directory_symlink(outside, dir / "a" / "out");
  fs::create_symlink(outside / "secret", dir / "a" / "b" / "to-secret");
  fs::create_directory_symlink(dir / "a", dir / "a" / "b" / "up");  // a link that stays inside
  const int base = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(base, 0);
  struct Case {
    const char* rel;
    int flags;
    int err;  // 0: opens
  } cases[] = {
      {"a/b/f", O_RDONLY, 0},
      {"", O_PATH | O_DIRECTORY, 0},
      {"a/./b/", O_PATH | O_DIRECTORY, 0},
      {"a/b/new", O_WRONLY | O_CREAT, 0},
      {"a/out/secret", O_RDONLY, ELOOP},
      {"a/out/made", O_WRONLY | O_CREAT, ELOOP},
      {"a/b/to-secret", O_RDONLY, ELOOP},
      {"a/b/to-secret", O_PATH, ELOOP},
      {"a/b/up/b/f", O_RDONLY, ELOOP},
      {"../beneath-out/secret", O_RDONLY, EXDEV},
      {"a/../../x", O_WRONLY | O_CREAT, EXDEV},
      {"/etc/hostname", O_RDONLY, EXDEV},
      {"a/b/f/x", O_RDONLY, ENOTDIR},
      {"a/none/f", O_RDONLY, ENOENT},
  };
  for (auto open_fn : {&open_beneath, &open_beneath_by_steps}) {
    const bool steps = open_fn == &open_beneath_by_steps;
    for (const auto& c : cases) {
      fs::remove(dir / "a" / "b" / "new");
      const int fd = open_fn(base, c.rel, c.flags, 0600);
      if (fd >= 0) ::close(fd);
      EXPECT_EQ(fd >= 0 ? 0 : -fd, c.err) << c.rel << (steps ? " by steps" : "");
    }
  }
  ::close(base);
  EXPECT_FALSE(fs::exists(outside / "made"));
  EXPECT_FALSE(fs::exists(dir.parent_path() / "x"));
}

}  // namespace
}  // namespace tarnwick
