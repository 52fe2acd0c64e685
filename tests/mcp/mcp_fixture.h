#pragma once
// A fresh store without the seeded servers, helpers to arrange server rows, and
// what the process tests need to watch real children: a file to wait for and a
// look at /proc that does not count zombies as running.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "db/database.h"
#include "db/db_fixture.h"
#include "db/mcp.h"
#include "support/sandbox.h"

namespace tarnwick::test {

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void spit(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// The file's text once it exists, or nullopt after `bound`.
inline std::optional<std::string> wait_for_file(
    const std::filesystem::path& p, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::filesystem::exists(p)) return slurp(p);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

// Running means present in /proc and not a zombie.
inline bool process_running(long pid) {
  std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  char st = stat[close + 2];
  return st != 'Z' && st != 'X';
}

inline bool wait_not_running(long pid, std::chrono::milliseconds bound = std::chrono::seconds(5)) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (process_running(pid)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Gone from /proc altogether: ended and reaped.
inline bool wait_reaped(long pid, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::filesystem::exists("/proc/" + std::to_string(pid))) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

struct McpStore {
  std::filesystem::path dir = make_temp_dir("mcp-store");
  std::unique_ptr<Database> db = open_store(dir);

  McpStore() { exec(*db, "DELETE FROM mcp_server_tools; DELETE FROM mcp_servers;"); }

  // Rows get distinct created_at values in call order, so listings are stable.
  void add(const std::string& id, const std::string& name, const std::string& transport,
           std::optional<std::string> command, std::optional<std::string> args = std::nullopt,
           std::optional<std::string> url = std::nullopt,
           std::optional<std::string> env = std::nullopt,
           std::optional<std::string> headers = std::nullopt) {
    auto st = add_mcp_server(*db, id, name, transport, command, args, url, env, headers);
    ASSERT_TRUE(st.ok()) << st.error();
    exec(*db, "UPDATE mcp_servers SET created_at = '2024-01-01 00:00:" +
                  std::string(added_ < 10 ? "0" : "") + std::to_string(added_) + "' WHERE id = '" +
                  id + "'");
    ++added_;
  }

  McpServer row(const std::string& id) {
    auto r = get_mcp_server(*db, id);
    EXPECT_TRUE(r.ok() && r->has_value()) << id;
    return r.ok() && r->has_value() ? **r : McpServer{};
  }

 private:
  int added_ = 0;
};

}  // namespace tarnwick::test
