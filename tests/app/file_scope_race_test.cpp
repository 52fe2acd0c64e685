// The page's file scope takes a documents or downloads folder from
// user-dirs.dirs, a file the page itself can write. An entry whose folder turns
// into a link to the outside must never let a write land there, even when the
// turn comes between the check and the write.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "app/permissions.h"
#include "common/env.h"
#include "support/path_swapper.h"
#include "support/sandbox.h"

namespace fs = std::filesystem;

namespace tarnwick {
namespace {

size_t files_in(const fs::path& dir) {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) n += e.is_regular_file();
  return n;
}

TEST(FileScopeRace, UserDirsEntryFlippedToALinkLetsNoWriteOut) {
  const fs::path base = test::make_temp_dir("scope-race");
  const fs::path home = base / "home", outside = base / "outside", parking = base / "parking";
  fs::create_directories(home / ".config");
  fs::create_directories(home / "Docs");
  fs::create_directories(outside);
  fs::create_directories(parking);
  fs::create_directory_symlink(outside, parking / "Docs");
  std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n";
  const MapEnv env({{"HOME", home.string()}, {"XDG_CONFIG_HOME", (home / ".config").string()}});

  // Each round builds the scope as the bridge does per call, then writes both
  // through the entry's name and straight to the outside folder, which is
  // what the entry resolves to while it is a link.
  constexpr int kRounds = 1500;
  int written = 0;
  {
    test::PathSwapper race(home / "Docs", parking / "Docs");
    for (int i = 0; i < kRounds; ++i) {
      const std::string name = std::to_string(i) + ".json";
      const FileScope scope = text_file_scope(env);
      written += write_text_file_scoped(scope, home / "Docs" / ("a" + name), "{}").ok();
      written += write_text_file_scoped(scope, outside / ("b" + name), "{}").ok();
    }
    EXPECT_FALSE(race.failed());
    EXPECT_GT(race.swaps(), 0);
  }
  const size_t escaped = files_in(outside);
  std::cout << "writes outside home: " << escaped << " of " << 2 * kRounds << " (" << written
            << " succeeded)\n";
  EXPECT_EQ(escaped, 0u);
  // The entry's folder is reached whenever it is a folder at the time.
  EXPECT_GT(files_in(home / "Docs"), 0u);
}

}  // namespace
}  // namespace tarnwick
