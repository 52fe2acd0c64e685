// What an export may take: the skill folder's own files, never a file reached
// through a link, not even one that appears while the export runs.
#include <archive.h>
#include <archive_entry.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>

#include "skills/skill_fixture.h"
#include "skills/skills_folder.h"
#include "support/path_swapper.h"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;

// Every entry's bytes, name and content, as one text per entry.
std::vector<std::string> zip_texts(const fs::path& p) {
  std::vector<std::string> out;
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  EXPECT_EQ(archive_read_open_filename(a, p.c_str(), 10240), ARCHIVE_OK) << archive_error_string(a);
  archive_entry* e;
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
    std::string data = std::string(archive_entry_pathname(e)) + "=";
    char buf[4096];
    la_ssize_t n;
    while ((n = archive_read_data(a, buf, sizeof buf)) > 0) data.append(buf, size_t(n));
    out.push_back(data);
  }
  archive_read_free(a);
  return out;
}

class ExportLinks : public SkillFixture {
 protected:
  void SetUp() override {
    SkillFixture::SetUp();
    write_file(skills / "demo" / "SKILL.md", "# Demo\n");
    write_file(skills / "demo" / "keys" / "id_ed25519", "sample key of the skill");
    // The same file name as in the skill, so a read that goes through a link
    // finds something.
    write_file(archives / "ssh" / "id_ed25519", "SECRET KEY");
    fs::create_directories(archives / "parking");
    fs::create_directory_symlink(archives / "ssh", archives / "parking" / "keys");
    fs::create_directories(archives / "out");
  }
};

TEST_F(ExportLinks, SubFolderSwappedForALinkDuringTheExportIsNeverFollowed) {
  // The racing side turns keys/ into a link to the secrets and back, so that
  // the walk sees a folder where the read then meets the link, or lists the
  // link's target after it classed the name a folder.
  constexpr int kRounds = 300;
  int leaked = 0, exported = 0, with_keys = 0;
  std::vector<std::string> failures;
  {
    PathSwapper race(skills / "demo" / "keys", archives / "parking" / "keys");
    for (int i = 0; i < kRounds; ++i) {
      fs::path out = archives / "out" / (std::to_string(i) + ".zip");
      auto r = export_skill_zip(skills, "demo", out);
      if (!r) {
        failures.push_back(r.error());
        continue;
      }
      ++exported;
      bool keys = false, secret = false;
      for (const auto& t : zip_texts(out)) {
        keys = keys || t.starts_with("keys/id_ed25519=");
        secret = secret || t.find("SECRET KEY") != std::string::npos;
      }
      with_keys += keys;
      leaked += secret;
    }
    EXPECT_FALSE(race.failed());
    EXPECT_GT(race.swaps(), 0);
  }
  std::cout << "exports holding the secret: " << leaked << " of " << exported << " (" << with_keys
            << " with the skill's own keys/, " << failures.size() << " failed)\n";
  EXPECT_EQ(leaked, 0);
  // A name that changes kind under the walk is left out like any link, so no
  // export fails for it.
  EXPECT_THAT(failures, ::testing::IsEmpty());
}

TEST_F(ExportLinks, SkillFolderThatIsALinkIsRefused) {
  fs::create_directory_symlink(archives / "ssh", skills / "borrowed");
  auto out = archives / "out" / "borrowed.zip";
  auto r = export_skill_zip(skills, "borrowed", out);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "技能 'borrowed' 的文件夹是符号链接，未导出");
  EXPECT_FALSE(fs::exists(out));
  EXPECT_TRUE(fs::is_empty(archives / "out"));
}

TEST_F(ExportLinks, ExportIntoTheSkillsOwnFolderLeavesItselfOut) {
  // The archive is written while the walk runs; it must not take in its own
  // half-written self, while an earlier export lying there is skill content.
  write_file(skills / "demo" / "old.zip", "an earlier export");
  auto out = skills / "demo" / "keys" / "self.zip";
  ASSERT_TRUE(export_skill_zip(skills, "demo", out).ok());
  std::vector<std::string> names;
  for (const auto& t : zip_texts(out)) names.push_back(t.substr(0, t.find('=')));
  EXPECT_THAT(names,
              ::testing::UnorderedElementsAre("SKILL.md", "old.zip", "keys/", "keys/id_ed25519"));
}

}  // namespace
}  // namespace tarnwick::test
