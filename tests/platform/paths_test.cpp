/*
 * Checks how folders are worked out from a MapEnv: home, the XDG config and data folders, the
 * app's own data folder, and the documents and downloads folders read from user-dirs.dirs. The
 * fixture points HOME into a temporary tree. Tests that set XDG_CONFIG_HOME thereby choose both
 * where the app folder is made and where user-dirs.dirs is looked for. Answers are compared as
 * paths, and the app folder is also checked on disk for its mode.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "support/sandbox.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// The members are initialised in this order: home is built from root, and env takes its HOME from
// home, so they can't be rearranged. The home folder is only a path here; a test that needs it on
// disk makes it.
class Paths : public ::testing::Test {
 protected:
  fs::path root = test::make_temp_dir("paths");
  fs::path home = root / "home";
  MapEnv env{{{"HOME", home.string()}}};
};

TEST_F(Paths, HomeFromEnvElsePasswd) {
  EXPECT_EQ(home_dir(env), home);
  struct passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  env.unset("HOME");
  EXPECT_EQ(home_dir(env), fs::path(pw->pw_dir));
  // An empty HOME counts as unset, so the passwd entry answers again.
  env.set("HOME", "");
  EXPECT_EQ(home_dir(env), fs::path(pw->pw_dir));
}

TEST_F(Paths, XdgFoldersWithDefaults) {
  EXPECT_EQ(roaming_data_dir(env), home / ".config");
  EXPECT_EQ(local_data_dir(env), home / ".local/share");
  env.set("XDG_CONFIG_HOME", "/cfg");
  env.set("XDG_DATA_HOME", "/data");
  EXPECT_EQ(roaming_data_dir(env), fs::path("/cfg"));
  EXPECT_EQ(local_data_dir(env), fs::path("/data"));
  // Relative values are invalid by the XDG rules and ignored.
  env.set("XDG_CONFIG_HOME", "cfg");
  env.set("XDG_DATA_HOME", "");
  EXPECT_EQ(roaming_data_dir(env), home / ".config");
  EXPECT_EQ(local_data_dir(env), home / ".local/share");
}

TEST_F(Paths, AppDataDirIsCreatedPrivate) {
  // Neither missing nor cfg exists yet, so the call has to make the whole chain and not just the
  // last folder.
  env.set("XDG_CONFIG_HOME", (root / "missing" / "cfg").string());
  auto d = app_data_dir(env);
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_EQ(*d, root / "missing" / "cfg" / "com.tarnwick.cn.app");
  EXPECT_EQ(mode_of(*d), 0700u);
  EXPECT_EQ(app_data_path(env), *d);

  ::chmod(d->c_str(), 0755);
  // A folder that others can only read is accepted and narrowed: 0755 becomes 0700 on the next
  // call.
  ASSERT_TRUE(app_data_dir(env).ok());
  EXPECT_EQ(mode_of(*d), 0700u);

  // One that others can write to, or that is another account's, is refused
  // as it is: narrowing it would leave it open to what they put in it.
  ::chmod(d->c_str(), 0777);
  auto open = app_data_dir(env);
  ASSERT_FALSE(open.ok());
  EXPECT_EQ(open.error(),
            d->string() +
                " can be written by other accounts (mode 0777): move it away, or "
                "check what it holds and make it private (chmod 700), and start again");
  EXPECT_EQ(mode_of(*d), 0777u);
  // Giving the folder away takes root, so for other users this part is skipped. The mode goes back
  // to 0700 before the call, so that the owner is the one reason left for the refusal.
  if (::geteuid() == 0 && ::chown(d->c_str(), 65534, 65534) == 0) {
    ::chmod(d->c_str(), 0700);
    auto theirs = app_data_dir(env);
    ASSERT_FALSE(theirs.ok());
    EXPECT_NE(theirs.error().find(" belongs to another account (uid 65534)"), std::string::npos);
  }
}

TEST_F(Paths, AppDataDirFailsWithOsText) {
  env.set("XDG_CONFIG_HOME", root.string());
  // A regular file takes the name of the app folder, and the system's own error text is expected
  // to come through unchanged.
  std::ofstream(root / "com.tarnwick.cn.app") << "file in the way";
  auto d = app_data_dir(env);
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error(), "Not a directory (os error 20)");
}

TEST_F(Paths, UserDirsFromFileWithDefaults) {
  fs::path cfg = root / "cfg";
  env.set("XDG_CONFIG_HOME", cfg.string());
  // No file: the English defaults.
  EXPECT_EQ(documents_dir(env), home / "Documents");
  EXPECT_EQ(downloads_dir(env), home / "Downloads");

  fs::create_directories(cfg);
  // The lines vary on purpose: a comment, an unrelated key, leading blanks, $HOME and absolute
  // values, escaped quotes and a CRLF ending. The download value \"x\" must come out as "x", with
  // neither the backslashes nor the carriage return.
  std::ofstream(cfg / "user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                           "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                           "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
                                           "  XDG_DOWNLOAD_DIR=\""
                                        << home.string() << "/dl \\\"x\\\"\"\r\n";
  EXPECT_EQ(documents_dir(env), home / "Dokumente");
  EXPECT_EQ(downloads_dir(env), home / "dl \"x\"");

  std::ofstream(cfg / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"relative/docs\"\n"
                                           "XDG_DOWNLOAD_DIR=\"$HOME/\"\n"
                                           "#XDG_DOCUMENTS_DIR=\"/commented\"\n";
  EXPECT_EQ(documents_dir(env), home / "Documents");  // invalid value: default
  EXPECT_EQ(downloads_dir(env), home);                // "$HOME/" is the home folder itself
}

// The file lies in home, where the page writes, and the folders join the
// page's file scope: only entries inside home count, by name and by where
// they lead.
TEST_F(Paths, UserDirsOutsideHomeAreIgnored) {
  fs::path cfg = root / "cfg";
  env.set("XDG_CONFIG_HOME", cfg.string());
  fs::create_directories(cfg);
  // These links give paths that look as if they were inside home but lead out of it: z: goes to /
  // and Outside to a sibling of home. Linked is the counterpart that stays in.
  fs::create_directories(home / ".wine/dosdevices");
  fs::create_directories(home / "Real");
  fs::create_directories(root / "outside");
  fs::create_directory_symlink("/", home / ".wine/dosdevices/z:");
  fs::create_directory_symlink(root / "outside", home / "Outside");
  fs::create_directory_symlink(home / "Real", home / "Linked");
  // Rewrites the file with one value under both keys. The stream closes at the end of the
  // statement, so the text is on disk before a lookup reads it.
  auto entry = [&](const std::string& value) {
    std::ofstream(cfg / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << value << "\"\n"
                                          << "XDG_DOCUMENTS_DIR=\"" << value << "\"\n";
  };
  // The path ending in "-other" begins with the same characters as home, so comparing text
  // prefixes is not enough: whole path components must match. $HOME/../home-other reaches that
  // same sibling through "..". $HOME/Outside/new does not exist, yet the link above it already
  // leads out.
  const std::vector<std::string> outside = {"/",
                                            "//",
                                            "/etc",
                                            "/usr/share",
                                            "/proc/self",
                                            "/var/tmp",
                                            "/run/user",
                                            "/tmp/../etc",
                                            "$HOME/../../../../../../../..",
                                            "/opt",
                                            "/home",
                                            "/srv/library",
                                            "/tmp",
                                            "/mnt/data",
                                            root.string(),
                                            home.string() + "-other",
                                            "$HOME/../home-other",
                                            "$HOME/.wine/dosdevices/z:",
                                            "$HOME/.wine/dosdevices/z:/etc",
                                            "$HOME/Outside",
                                            "$HOME/Outside/new"};
  for (const auto& value : outside) {
    entry(value);
    EXPECT_EQ(downloads_dir(env), home / "Downloads") << value;
    EXPECT_EQ(documents_dir(env), home / "Documents") << value;
  }
  // A link that stays in home counts, answered as the folder it leads to: the
  // folder that was checked.
  for (const auto& [value, dir] :
       std::vector<std::pair<std::string, fs::path>>{{"$HOME/Linked", home / "Real"},
                                                     {home.string() + "/Bücher", home / "Bücher"},
                                                     {"$HOME/", home}}) {
    // Bücher is not made on disk, so a folder that is absent still counts when its place is inside
    // home.
    entry(value);
    EXPECT_EQ(downloads_dir(env), dir) << value;
    EXPECT_EQ(documents_dir(env), dir) << value;
  }
}

}  // namespace
}  // namespace tarnwick
