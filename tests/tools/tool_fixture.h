#pragma once
// A private home and PATH for the tool-management tests, and fake programs:
// small sh scripts that print chosen output, exit with chosen codes and record
// how they were called.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/env.h"
#include "support/sandbox.h"

namespace tarnwick::test {

inline void write_text(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// An executable sh script with the given body.
inline std::filesystem::path write_script(const std::filesystem::path& p, const std::string& body) {
  write_text(p, "#!/bin/sh\n" + body);
  ::chmod(p.c_str(), 0755);
  return p;
}

inline std::vector<std::string> read_lines(const std::filesystem::path& p) {
  std::vector<std::string> lines;
  std::ifstream in(p);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct ToolEnv {
  std::filesystem::path root = make_temp_dir("tools");
  std::filesystem::path home = root / "home";
  std::filesystem::path bin = root / "bin";
  MapEnv env;

  // `system_path`: keep /usr/bin and /bin after our own folder, for scripts
  // that need node or coreutils.
  explicit ToolEnv(bool system_path = false) {
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(bin);
    env.set("HOME", home.string());
    env.set("XDG_CONFIG_HOME", (root / "config").string());
    env.set("XDG_DATA_HOME", (root / "data").string());
    env.set("PATH", bin.string() + (system_path ? ":/usr/bin:/bin" : ""));
  }
  std::filesystem::path tool(const std::string& name, const std::string& body) const {
    return write_script(bin / name, body);
  }
};

}  // namespace tarnwick::test
