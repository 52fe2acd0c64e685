/*
 * Fixes which windows may call which framework operations and which paths the scoped file
 * functions may reach. ScopeTest builds real folders, two of them allowed roots and one outside,
 * because links and ".." have to be resolved on disk. check_scoped_path gives only the verdict,
 * while the scoped read and write also act on the file, so the tests check both the answer and
 * what is left on disk. The roots that text_file_scope derives from the environment are compared
 * separately.
 */
#include "app/permissions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/sandbox.h"

namespace fs = std::filesystem;

namespace tarnwick {
namespace {

TEST(FrameworkPermissions, LabelAndOperationTable) {
  // Catches an operation added to or dropped from the set even when no row below names it.
  EXPECT_EQ(allowed_framework_operations().size(), 113u);
  struct Case {
    const char* label;
    const char* op;
    bool allowed;
  } cases[] = {
      {"main", "plugin:dialog|open", true},
      {"skill-overlay", "plugin:dialog|open", true},
      {"skill-overlay", "plugin:fs|write_text_file", true},
      {"main", "plugin:window|start_dragging", true},
      {"main", "plugin:shell|open", true},
      {"main", "plugin:fs|scope-app-recursive", true},
      {"main", "plugin:fs|remove", false},      // not in the set
      {"main", "plugin:shell|execute", false},  // not in the set
      {"main", "plugin:window|set_fullscreen", false},
      {"main", "plugin:dialog|Open", false},   // exact match only
      {"other", "plugin:dialog|open", false},  // label outside the set
      {"Main", "plugin:dialog|open", false},
      {"", "plugin:event|listen", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(window_may_call(c.label, c.op), c.allowed) << c.label << " " << c.op;
}

class ScopeTest : public ::testing::Test {
 protected:
  // Runs before each test on a new fixture, so links made by one test are not seen by the next.
  void SetUp() override {
    base = test::make_temp_dir("scope");
    home = base / "home";
    // Lies outside home on purpose: a path in here can pass only through its own root.
    docs = base / "elsewhere" / "Documents";
    outside = base / "outside";
    for (const auto& d : {home, docs, outside}) fs::create_directories(d);
    scope.roots = {home, docs};
  }
  fs::path base, home, docs, outside;
  FileScope scope;
};

// A path need not exist to be allowed: "deep/not/there.json" passes although none of its folders
// are there. Relative and empty paths are refused because they lie under no root.
TEST_F(ScopeTest, AllowsInsideRootsAndRefusesEscapes) {
  fs::create_directory_symlink(outside, home / "link-out");
  fs::create_directory_symlink(docs, home / "link-docs");
  fs::create_directories(base / "home2");
  struct Case {
    fs::path p;
    bool allowed;
  } cases[] = {
      {home / "export.json", true},
      {home / "deep" / "not" / "there.json", true},
      {docs / "a.txt", true},
      {home, true},
      {home / ".." / "outside" / "x", false},
      {home / "link-out" / "x", false},  // a link under home pointing outside
      {home / "link-docs" / "x", true},  // a link into another allowed root
      {base / "home2" / "x", false},     // shares a prefix, not a component
      {outside / "x", false},
      {"/etc/passwd", false},
      {"relative/file.txt", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto st = check_scoped_path(scope, c.p);
    EXPECT_EQ(st.ok(), c.allowed) << c.p;
    if (!c.allowed) {
      // The message repeats the path as the caller wrote it, not the place it resolved to.
      EXPECT_EQ(st.error(), "路径不在允许的文件夹内: " + c.p.string());
    }
  }
}

TEST_F(ScopeTest, HomeThatIsALinkStillMatches) {
  fs::path alias = base / "home-alias";
  fs::create_directory_symlink(home, alias);
  // HOME names the link, so the roots are built from the alias. Both spellings lead to the same
  // folder and both must pass, which fails if only one side of the comparison is resolved.
  const MapEnv env({{"HOME", alias.string()}, {"XDG_CONFIG_HOME", (alias / ".config").string()}});
  const FileScope s = text_file_scope(env);
  EXPECT_TRUE(check_scoped_path(s, home / "f.txt").ok());
  EXPECT_TRUE(check_scoped_path(s, alias / "f.txt").ok());
  ASSERT_TRUE(write_text_file_scoped(s, alias / "f.txt", "through the alias").ok());
  EXPECT_EQ(*read_text_file_scoped(s, home / "f.txt"), "through the alias");
}

TEST_F(ScopeTest, WriteCreatesPrivateFileAndKeepsExistingMode) {
  fs::path f = home / "export.json";
  ASSERT_TRUE(write_text_file_scoped(scope, f, "{\"k\":\"secret\"}").ok());
  struct stat st {};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto back = read_text_file_scoped(scope, f);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, "{\"k\":\"secret\"}");

  fs::path shared = home / "notes.txt";
  { std::ofstream(shared) << "old text that is longer"; }
  // Set explicitly, because the mode of a newly created file depends on the umask.
  fs::permissions(shared, fs::perms(0644), fs::perm_options::replace);
  // Three bytes replace 23, so a write that did not truncate the file would leave the end of the
  // old text behind.
  ASSERT_TRUE(write_text_file_scoped(scope, shared, "new").ok());
  ASSERT_EQ(::stat(shared.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(*read_text_file_scoped(scope, shared), "new");
}

TEST_F(ScopeTest, RefusedPathsAreNotTouched) {
  fs::path target = outside / "victim.txt";
  { std::ofstream(target) << "keep"; }
  fs::create_symlink(target, home / "innocent.txt");
  // The link resolves outside the roots, so neither read nor write reach it.
  EXPECT_FALSE(write_text_file_scoped(scope, home / "innocent.txt", "x").ok());
  EXPECT_FALSE(read_text_file_scoped(scope, home / "innocent.txt").ok());
  EXPECT_FALSE(write_text_file_scoped(scope, home / ".." / "outside" / "victim.txt", "x").ok());
  // Read directly instead of through the scope, which would refuse this path.
  std::ifstream in(target);
  std::string s;
  std::getline(in, s);
  EXPECT_EQ(s, "keep");
}

TEST_F(ScopeTest, MissingParentAndMissingFileReportOsText) {
  // The path is inside the scope, so the refusal comes from the system call: error 2, no such file
  // or directory. Missing parent folders are not created by a write.
  auto w = write_text_file_scoped(scope, home / "no-such-dir" / "f.txt", "x");
  ASSERT_FALSE(w.ok());
  EXPECT_NE(w.error().find("(os error 2)"), std::string::npos) << w.error();
  auto r = read_text_file_scoped(scope, home / "missing.txt");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("(os error 2)"), std::string::npos) << r.error();
}

TEST(TextFileScope, RootsComeFromTheUsersFolders) {
  // These folders need not exist for the roots to be listed. Documents and Downloads take their
  // usual names under HOME here, and the last root follows XDG_CONFIG_HOME. The comparison is of
  // vectors, so the order counts too.
  MapEnv env({{"HOME", "/h/u"}, {"XDG_CONFIG_HOME", "/h/u/.cfg"}});
  auto s = text_file_scope(env);
  std::vector<fs::path> want = {"/h/u", "/h/u/Documents", "/h/u/Downloads",
                                "/h/u/.cfg/com.tarnwick.cn.app"};
  EXPECT_EQ(s.roots, want);
}

}  // namespace
}  // namespace tarnwick
