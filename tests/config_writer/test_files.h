#pragma once
// Small file helpers shared by this folder's tests.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/env.h"
#include "support/sandbox.h"

namespace tarnwick::test {

inline void put_file(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string file_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline unsigned file_mode(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// A fresh home folder and the environment that points at it.
struct TempHome {
  std::filesystem::path dir = make_temp_dir("home");
  MapEnv env{{{"HOME", dir.string()}}};
  std::filesystem::path operator/(const std::string& rel) const { return dir / rel; }
};

}  // namespace tarnwick::test
