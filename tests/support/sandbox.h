#pragma once
// Every test process runs with its own HOME, XDG folders and temporary folder,
// set up by the shared gtest main before any thread starts.
#include <filesystem>
#include <string>

namespace tarnwick::test {

// The per-process sandbox root (holds home/, config/, data/, cache/, runtime/, tmp/).
const std::filesystem::path& sandbox_root();

// A fresh, empty folder under the sandbox for one test.
std::filesystem::path make_temp_dir(const std::string& tag = "t");

}  // namespace tarnwick::test
