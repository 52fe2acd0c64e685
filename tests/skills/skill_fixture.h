#pragma once
// A fresh application-data folder per test with its skills folder, archives
// written beside it, and a view of a folder tree as one sorted listing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "skills/zip_builder.h"
#include "support/sandbox.h"

namespace tarnwick::test {

// "name" -> content for files, "name/" -> "" for folders, "name@" -> target for
// links; relative paths with "/".
inline std::map<std::string, std::string> tree(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(root, ec))) return out;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::string rel = it->path().lexically_relative(root).generic_string();
    if (it->is_symlink()) {
      out[rel + "@"] = fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel + "/"] = "";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      out[rel] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return out;
}

inline void write_file(const std::filesystem::path& p, const std::string& data) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class SkillFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    app_data = make_temp_dir("app");
    skills = app_data / "skills";
    archives = make_temp_dir("zips");
  }

  std::string zip(const std::string& file, const std::vector<ZipEntrySpec>& entries) {
    auto p = archives / file;
    write_file(p, build_zip(entries));
    return p.string();
  }

  std::filesystem::path app_data, skills, archives;
};

}  // namespace tarnwick::test
