#pragma once
// The cells a catalogue shares with the page, held against the file in the
// source tree that the page's own suite reads as well.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "common/json.h"

namespace tarnwick::test {

// `file` is the fixture's path in the source tree. The caller names the tree
// (TARNWICK_SOURCE_DIR): the build gives that define only to the sources whose
// own text uses it.
inline void expect_page_cells(const json& cells, const std::string& file) {
  std::ifstream in(file);
  ASSERT_TRUE(in.good()) << file << " not readable";
  const json fixture = json::parse(in);
  EXPECT_EQ(cells, fixture) << "the catalogue's page cells are now:\n" << cells.dump(2);
}

}  // namespace tarnwick::test
