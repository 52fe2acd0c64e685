/*
 * Exercises the folder that holds the installed skills: listing them, summarising their manifests,
 * returning a readme, uninstalling, and exporting to a zip archive. Tests build real folders
 * through skill() and put archives in a separate folder. Exports are read back with libarchive,
 * and their time stamps are taken from the raw bytes, because those must not depend on the time
 * zone. Two tests change state of the whole process, namely the file-size limit with its signal,
 * and TZ; they put it back before they end, and must keep doing so for the tests that run after
 * them.
 */
#include "skills/skills_folder.h"

#include <archive.h>
#include <archive_entry.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <random>

#include "common/utf8.h"
#include "skills/local_install.h"
#include "skills/skill_fixture.h"
#include "skills/zip_times.h"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;

class SkillsFolderTest : public SkillFixture {
 protected:
  // Without a manifest the skill is a bare folder. saved_only adds the .saved_only marker file
  // beside whatever manifest there is.
  void skill(const std::string& slug, const std::optional<std::string>& manifest,
             bool saved_only = false) {
    fs::create_directories(skills / slug);
    if (manifest) write_file(skills / slug / "SKILL.md", *manifest);
    if (saved_only) write_file(skills / slug / ".saved_only", "1");
  }
};

// Entry names and contents of an archive, in archive order.
std::vector<std::pair<std::string, std::string>> read_zip(const fs::path& p) {
  std::vector<std::pair<std::string, std::string>> out;
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  EXPECT_EQ(archive_read_open_filename(a, p.c_str(), 10240), ARCHIVE_OK) << archive_error_string(a);
  archive_entry* e;
  // Reading ends at the first result other than ARCHIVE_OK, so callers compare the full list of
  // entries and would notice one that is missing.
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
    std::string data;
    char buf[4096];
    la_ssize_t n;
    while ((n = archive_read_data(a, buf, sizeof buf)) > 0) data.append(buf, size_t(n));
    out.emplace_back(archive_entry_pathname(e), data);
  }
  archive_read_free(a);
  return out;
}

TEST_F(SkillsFolderTest, InstalledSkillsSortedByBytesWithSavedState) {
  // A skills folder that does not exist yet is an empty list, not an error.
  EXPECT_TRUE(get_installed_skills(skills)->empty());  // no folder yet
  skill("beta", "# Beta\n");
  skill("Gamma", std::nullopt);
  skill("alpha", "# A\n", true);
  skill("alp", "# A\n");
  write_file(skills / "loose.txt", "not a skill");
  // A link to a folder is listed like a folder, while the loose file above is not. The next
  // folder's name is not valid UTF-8, and it is left out.
  fs::create_directory_symlink(skills / "beta", skills / "linked");
  fs::create_directories(skills / "bad\xff");
  auto r = get_installed_skills(skills);
  ASSERT_TRUE(r.ok()) << r.error();
  // Byte order puts the capital G (47 hex) before the small a (61 hex), and alp before the longer
  // alpha. Gamma counts as saved only because it has no SKILL.md, alpha because of its marker.
  EXPECT_EQ(
      *r,
      (std::vector<InstalledSkill>{
          {"Gamma", true}, {"alp", false}, {"alpha", true}, {"beta", false}, {"linked", false}}));
  EXPECT_EQ(to_compact_json(to_json_array(*r)).substr(0, 34),
            R"([{"slug":"Gamma","savedOnly":true})");

  fs::remove_all(skills);
  write_file(skills, "a file where the folder should be");
  // Unlike a missing folder, a file in its place is an error, and the two listings word it
  // differently.
  EXPECT_EQ(get_installed_skills(skills).error(), "读取失败: Not a directory (os error 20)");
  EXPECT_EQ(get_tool_skills(skills).error(), "读取技能目录失败: Not a directory (os error 20)");
}

TEST_F(SkillsFolderTest, ToolSkillsReadNameAndDescriptionFromTheManifest) {
  struct Case {
    const char* slug;
    std::optional<std::string> manifest;
    const char* name;
    const char* description;
  };
  // The name is the first line starting with "# ", with that one mark removed, or else the slug.
  // The description is the first line with text after the opening line, so in heading-second it is
  // the heading itself. "# " alone gives an empty name, not the slug. A manifest that is not UTF-8
  // counts as none, and an unclosed front block is read as plain text.
  std::vector<Case> cases = {
      {"three-lines", "# Title\n\nA sentence.\n", "Title", "A sentence."},
      {"heading-second", "plain first\n# Heading\n", "Heading", "# Heading"},
      {"one-line", "# Only", "Only", ""},
      {"double-hash", "## Not a name\nnext\n", "double-hash", "next"},
      {"nested-hash", "# # Keeps\n", "# Keeps", ""},
      {"hash-only", "# \n", "", ""},
      {"crlf", "#  Spaced \r\n\r\n\t Desc \r\n", "Spaced", "Desc"},
      {"no-manifest", std::nullopt, "no-manifest", ""},
      {"not-utf8", std::string("# Bad \xff\n\nx"), "not-utf8", ""},
      {"front", "---\nname: PDF Helper\ndescription: 'Fills forms.'\n---\n# Other\n\nBody\n",
       "PDF Helper", "Fills forms."},
      // What the block leaves out comes from the text after it.
      {"front-other-keys", "---\nlicense: MIT\n---\n# Title\n\nBody line\n", "Title", "Body line"},
      {"front-no-heading", "---\ndescription: d\n---\nplain\n", "front-no-heading", "d"},
      {"front-unclosed", "---\nname: X\n", "front-unclosed", "name: X"},
  };
  for (const auto& c : cases) skill(c.slug, c.manifest);
  auto r = get_tool_skills(skills);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), cases.size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slug);
    // Looked up by slug because the cases are not in the order of the listing.
    auto it =
        std::find_if(r->begin(), r->end(), [&](const LocalSkill& s) { return s.slug == c.slug; });
    ASSERT_NE(it, r->end());
    EXPECT_EQ(*it, (LocalSkill{c.name, c.slug, c.description, "market", "", "", ""}));
  }
}

// A manifest of millions of lines is summarised from its head, and the page
// gets no more than a bounded readme of it.
TEST_F(SkillsFolderTest, LongManifestsAreReadOnlyAsFarAsTheirUse) {
  // A run of line breaks as long as the part that is read, so anything after it falls outside the
  // summary.
  const std::string blank_lines(kManifestSummaryBytes, '\n');
  skill("late", "# Early\n" + blank_lines + "Too late to describe\n");
  skill("late-name", blank_lines + "# Too late\n");
  // The cut falls inside the second line: only whole lines count.
  skill("cut-line", "# Kept\n" + std::string(kManifestSummaryBytes, 'x') + "\n");
  auto listed = get_tool_skills(skills);
  ASSERT_TRUE(listed.ok()) << listed.error();
  std::map<std::string, LocalSkill> by_slug;
  for (const auto& s : *listed) by_slug[s.slug] = s;
  EXPECT_EQ(by_slug["late"].name, "Early");
  EXPECT_EQ(by_slug["late"].description, "");
  EXPECT_EQ(by_slug["late-name"].name, "late-name");
  EXPECT_EQ(by_slug["cut-line"].name, "Kept");
  EXPECT_EQ(by_slug["cut-line"].description, "");

  // "技" is three bytes; the cap falls inside one, which is left out whole.
  std::string text = "# 长\n";
  while (text.size() < kSkillReadmeMaxBytes + 4096) text += "技";
  skill("long", text);
  auto readme = get_skill_readme(skills, "long");
  ASSERT_TRUE(readme.ok()) << readme.error();
  ASSERT_TRUE(readme->ends_with(kReadmeCutNotice));
  const std::string kept = readme->substr(0, readme->size() - kReadmeCutNotice.size());
  EXPECT_LE(kept.size(), kSkillReadmeMaxBytes);
  // A cut through a three-byte character drops one or two bytes, so the kept text is less than
  // three bytes short of the cap.
  EXPECT_GT(kept.size(), kSkillReadmeMaxBytes - 3);
  EXPECT_EQ(kept, text.substr(0, kept.size()));
  EXPECT_TRUE(is_valid_utf8(kept));

  // "# At" and its line break take 5 bytes, which makes the text exactly as long as the cap. It
  // comes back unchanged, without the notice.
  text = "# At\n" + std::string(kSkillReadmeMaxBytes - 5, 'a');  // at the cap is whole
  skill("at-cap", text);
  EXPECT_EQ(*get_skill_readme(skills, "at-cap"), text);
}

TEST_F(SkillsFolderTest, ReadmeAndUninstall) {
  skill("demo", "# Demo\r\ntext ✓\n");
  skill("bare", std::nullopt);
  skill("bad", std::string("\xff"));
  // The readme is returned byte for byte, with its mixed line endings.
  EXPECT_EQ(*get_skill_readme(skills, "demo"), "# Demo\r\ntext ✓\n");
  // A folder without a manifest and a folder that does not exist give the same message.
  EXPECT_EQ(get_skill_readme(skills, "bare").error(), "未找到 SKILL.md (bare 可能未正确安装)");
  EXPECT_EQ(get_skill_readme(skills, "none").error(), "未找到 SKILL.md (none 可能未正确安装)");
  EXPECT_EQ(get_skill_readme(skills, "bad").error(),
            "读取失败: stream did not contain valid UTF-8");
  // The slug is checked before it becomes part of a path, since ../demo would lead out of the
  // skills folder.
  EXPECT_THAT(get_skill_readme(skills, "../demo").error(), StartsWith("无效的技能 slug"));

  skill("saved", "# S\n", true);
  EXPECT_EQ(*uninstall_skill(skills, "saved"), "已卸载: saved");
  EXPECT_FALSE(fs::exists(skills / "saved"));
  EXPECT_EQ(uninstall_skill(skills, "saved").error(), "Skill 'saved' 未安装");
  // A link named like a skill goes, what it points to stays.
  auto outside = make_temp_dir("outside");
  write_file(outside / "keep.txt", "keep");
  // Deleting through the link would empty the folder it leads to, so only the link itself may go.
  fs::create_directory_symlink(outside, skills / "link");
  EXPECT_EQ(*uninstall_skill(skills, "link"), "已卸载: link");
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  // Here .. would name the parent of the skills folder; demo must still be there afterwards.
  EXPECT_THAT(uninstall_skill(skills, "..").error(), StartsWith("无效的技能 slug"));
  EXPECT_TRUE(fs::exists(skills / "demo"));
}

TEST_F(SkillsFolderTest, ExportHasNoTopFolderAndReadsBack) {
  skill("demo", "# Demo\n\nd\n", true);
  write_file(skills / "demo" / "sub" / "f.txt", "file");
  fs::create_directories(skills / "demo" / "empty");
  auto out = archives / "demo.zip";
  auto r = export_skill_zip(skills, "demo", out);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "技能 'demo' 已导出到 " + out.string());
  auto entries = read_zip(out);
  // The map ignores the order of entries, which is why the position of sub/ is checked separately
  // below.
  std::map<std::string, std::string> got(entries.begin(), entries.end());
  EXPECT_EQ(got, (std::map<std::string, std::string>{{"SKILL.md", "# Demo\n\nd\n"},
                                                     {".saved_only", "1"},
                                                     {"sub/", ""},
                                                     {"sub/f.txt", "file"},
                                                     {"empty/", ""}}));
  auto sub =
      std::find_if(entries.begin(), entries.end(), [](auto& e) { return e.first == "sub/"; });
  auto file =
      std::find_if(entries.begin(), entries.end(), [](auto& e) { return e.first == "sub/f.txt"; });
  EXPECT_LT(sub, file) << "a folder comes before its content";

  // Installing the export gives the same skill back.
  ASSERT_TRUE(reinstall_skill_local(skills, "again", out.string()).ok());
  // The skill is installed under another slug, so just what lies inside the two folders is
  // compared.
  EXPECT_EQ(tree(skills / "again"), tree(skills / "demo"));

  // A skill with nothing in it still gives an archive that opens, with no entries.
  skill("empty-skill", std::nullopt);
  ASSERT_TRUE(export_skill_zip(skills, "empty-skill", archives / "e.zip").ok());
  EXPECT_TRUE(read_zip(archives / "e.zip").empty());

  EXPECT_EQ(export_skill_zip(skills, "none", archives / "n.zip").error(), "技能 'none' 未安装");
  // The export does not create missing parent folders of its target.
  auto nowhere = archives / "missing" / "x.zip";
  EXPECT_EQ(export_skill_zip(skills, "demo", nowhere).error(),
            "创建文件失败 (" + nowhere.string() + "): No such file or directory (os error 2)");
}

TEST_F(SkillsFolderTest, ExportLeavesLinksOutAndKeepsTheTargetWhenItFails) {
  skill("demo", "# Demo\n");
  write_file(archives / "ssh" / "id_ed25519", "PRIVATE KEY");
  // One link to a file and one to a folder. Neither may bring content from outside the skill into
  // the archive, not even as an empty entry.
  fs::create_symlink(archives / "ssh" / "id_ed25519", skills / "demo" / "notes.md");
  fs::create_directory_symlink(archives / "ssh", skills / "demo" / "linked");
  auto out = archives / "demo.zip";
  write_file(out, "an earlier export");
  ASSERT_TRUE(export_skill_zip(skills, "demo", out).ok());
  auto entries = read_zip(out);
  using Entries = std::map<std::string, std::string>;
  EXPECT_EQ(Entries(entries.begin(), entries.end()), (Entries{{"SKILL.md", "# Demo\n"}}));

  // A write that fails part-way (the file-size limit stands in for a full
  // disk) leaves the file that was there, and no temporary file beside it.
  std::string noise(2 << 20, '\0');
  // A fixed seed makes the data the same on each run. Random bytes hardly compress, so the 2 MiB
  // stay far above the 256 KiB limit set below.
  std::mt19937 gen(7);
  for (char& c : noise) c = static_cast<char>(gen());
  write_file(skills / "demo" / "big.bin", noise);
  const std::string before = read_file(out);
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  // Only the soft limit is lowered. The hard limit stays, so the process can raise the soft one
  // again afterwards.
  small.rlim_cur = 256 << 10;
  // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, the write fails with an error instead, which is the case wanted here.
  auto handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r = export_skill_zip(skills, "demo", out);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, handler);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(read_file(out), before);
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(archives)) {
    beside.push_back(e.path().filename().string());
  }
  std::sort(beside.begin(), beside.end());
  // The whole folder is listed, so a leftover temporary file would show whatever its name.
  EXPECT_EQ(beside, (std::vector<std::string>{"demo.zip", "ssh"}));
}

// The raw DOS time and date of every local header and central-directory
// record, found by their signatures (the fixture's contents hold none).
std::vector<std::pair<uint16_t, uint16_t>> dos_stamps(const fs::path& p) {
  std::string b = read_file(p);
  // Zip fields are little-endian. The bytes go through unsigned char first, or values from 80 hex
  // up would be extended with sign bits.
  auto u16 = [&](size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) |
                                 static_cast<unsigned char>(b[at + 1]) << 8);
  };
  std::vector<std::pair<uint16_t, uint16_t>> out;
  for (size_t at = 0; (at = b.find("PK", at)) != std::string::npos; ++at) {
    // A local header holds the time at offset 10 and the date at 12; a central record has two more
    // bytes before them, hence 12 and 14. Other PK signatures, such as the end record, match
    // neither test.
    if (b.compare(at, 4, "PK\x03\x04") == 0) out.emplace_back(u16(at + 10), u16(at + 12));
    if (b.compare(at, 4, "PK\x01\x02") == 0) out.emplace_back(u16(at + 12), u16(at + 14));
  }
  return out;
}

TEST_F(SkillsFolderTest, ExportStampsEveryEntryWithTheUtcTimeWhateverTheZone) {
  skill("demo", "# Demo\n");
  write_file(skills / "demo" / "sub" / "f.txt", "file");
  // 2026-12-16 23:30:45 UTC: a day later east of UTC, hours earlier west of it.
  FixedClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1797463845)));
  // DOS time packs hours, minutes and half seconds, so second 45 is stored as 22 and reads back as
  // 44. The date holds the years since 1980, here 46, then month and day.
  const uint16_t time = 23 << 11 | 30 << 5 | 44 / 2;
  const uint16_t date = (2026 - 1980) << 9 | 12 << 5 | 16;
  // Copied into a string because setenv may invalidate the pointer that getenv returned.
  std::string saved_tz = std::getenv("TZ") ? std::getenv("TZ") : "";
  // In this notation the sign is reversed: CST-8 lies eight hours east of UTC and EST5 five hours
  // west.
  for (const char* tz : {"CST-8", "EST5"}) {
    ::setenv("TZ", tz, 1);
    ::tzset();
    auto out = archives / (std::string(tz) + ".zip");
    ASSERT_TRUE(export_skill_zip(skills, "demo", out, clock).ok());
    auto stamps = dos_stamps(out);
    // The entries are SKILL.md, sub/ and sub/f.txt.
    ASSERT_EQ(stamps.size(), 6u) << tz;  // three entries, each in two places
    for (auto [t, d] : stamps) {
      EXPECT_EQ(t, time) << tz;
      EXPECT_EQ(d, date) << tz;
    }
    EXPECT_EQ(read_zip(out).size(), 3u) << "still a sound archive in " << tz;
  }
  // If TZ was not set before, it is removed again and not left as an empty string.
  if (saved_tz.empty()) {
    ::unsetenv("TZ");
  } else {
    ::setenv("TZ", saved_tz.c_str(), 1);
  }
  ::tzset();
}

TEST(ZipTimes, DosTimeIsHeldToTheFormatsRange) {
  using std::chrono::seconds;
  using std::chrono::system_clock;
  // Second 0 is in 1970, before the first year the format knows, so it is raised to 1980-01-01.
  EXPECT_EQ(dos_time_utc(system_clock::time_point(seconds(0))).date, 1 << 5 | 1);   // 1980-01-01
  auto far = dos_time_utc(system_clock::time_point(seconds(int64_t{5000000000})));  // 2128
  // Seven bits hold the year, so 1980 + 127 = 2107 is the last one. A later time becomes the final
  // moment of that year, 23:59:58, since 29 stands for 58 seconds.
  EXPECT_EQ(far.date, 127 << 9 | 12 << 5 | 31);
  EXPECT_EQ(far.time, 23 << 11 | 59 << 5 | 29);
}

TEST_F(SkillsFolderTest, FolderNamesAndSkillsDir) {
  skill("a", std::nullopt);
  skill("b", "# B\n", true);
  fs::create_directories(skills / "bad\xff");
  write_file(skills / "file", "");
  auto names = skill_folder_names(skills);
  // Sorted here so that the test does not depend on the order in which the names are returned.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
  // A missing folder gives no names and no error, as with the listing of installed skills.
  EXPECT_TRUE(skill_folder_names(archives / "nothing").empty());
  // An empty data folder is refused, because joining it with skills would give a path relative to
  // the working directory.
  EXPECT_EQ(skills_dir("").error(), "Failed to get app data dir");
  EXPECT_EQ(*skills_dir("/x/app"), fs::path("/x/app/skills"));
}

}  // namespace
}  // namespace tarnwick::test
