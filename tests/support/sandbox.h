#pragma once
// Every test runs with its own HOME, XDG folders and temporary folder, set up by
// the shared gtest main as the test starts.
#include <filesystem>
#include <string>

namespace tarnwick::test {

// The running test's sandbox root (holds home/, config/, data/, cache/, runtime/,
// tmp/, work/).
const std::filesystem::path& sandbox_root();

// A fresh, empty folder under the sandbox for one test.
std::filesystem::path make_temp_dir(const std::string& tag = "t");

}  // namespace tarnwick::test
