#pragma once
// Shared pieces of the market tests: ZIP archives built in memory, stub
// programs on a PATH of their own, and small file helpers.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/env.h"
#include "skills/zip_builder.h"
#include "support/sandbox.h"

namespace tarnwick::test {

// A ZIP archive of the given entries; a name ending in "/" is a folder entry.
// With `stored`, entries are not compressed, so a test can damage their bytes.
inline std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries,
                            bool stored = false) {
  std::vector<ZipEntrySpec> specs;
  for (const auto& [name, data] : entries) {
    ZipEntrySpec e;
    e.name = name;
    e.data = data;
    e.method = stored ? ZipMethod::stored : ZipMethod::deflate;
    specs.push_back(std::move(e));
  }
  return build_zip(specs);
}

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_text(const std::filesystem::path& p, const std::string& s) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
}

inline std::vector<std::string> read_lines(const std::filesystem::path& p) {
  std::vector<std::string> out;
  std::ifstream in(p);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A folder of stub programs put first on a PATH of its own, and a HOME.
struct StubTools {
  std::filesystem::path root = make_temp_dir("tools");
  std::filesystem::path bin = root / "bin";
  std::filesystem::path home = root / "home";
  MapEnv env;

  StubTools() {
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(home);
    env.set("PATH", bin.string() + ":/usr/bin:/bin");
    env.set("HOME", home.string());
  }

  // A shell script that logs each argument on a line of its own, then runs `body`.
  std::filesystem::path tool(const std::string& name, const std::string& body,
                             const std::filesystem::path& where = {}) {
    const std::filesystem::path p = (where.empty() ? bin : where) / name;
    write_text(p, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log(name).string() +
                      "'; done\n" + body + "\n");
    ::chmod(p.c_str(), 0755);
    return p;
  }
  std::filesystem::path log(const std::string& name) const { return root / (name + ".log"); }
  std::vector<std::string> calls(const std::string& name) const { return read_lines(log(name)); }
  bool ran(const std::string& name) const { return std::filesystem::exists(log(name)); }
};

}  // namespace tarnwick::test
