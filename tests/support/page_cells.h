#pragma once
// The cells a catalogue shares with the page, held against the file in the
// source tree that the page's own suite reads as well.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "common/json.h"

namespace tarnwick::test {

// `relative` lies below the source tree, e.g. "tests/tool_catalogue/page_cells.json".
inline void expect_page_cells(const json& cells, const std::string& relative) {
  std::ifstream in(std::string(TARNWICK_SOURCE_DIR) + "/" + relative);
  ASSERT_TRUE(in.good()) << relative << " not readable";
  const json fixture = json::parse(in);
  EXPECT_EQ(cells, fixture) << "the catalogue's page cells are now:\n" << cells.dump(2);
}

}  // namespace tarnwick::test
