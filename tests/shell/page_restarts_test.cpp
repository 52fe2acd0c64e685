#include "shell/page_restarts.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarnwick::shell {
namespace {

using std::chrono::seconds;

TEST(PageRestarts, TheSecondEndSoonAfterAReloadStopsTheReloads) {
  struct Case {
    const char* what;
    std::vector<int> ends_at_s;
    std::vector<bool> reloads;
  } cases[] = {
      {"one end", {5}, {true}},
      {"again at once", {5, 6}, {true, false}},
      {"again every 32 s, as a page that draws what kills it", {30, 62, 94}, {true, false, true}},
      {"again just before the page had settled", {0, 119}, {true, false}},
      {"again once it had settled", {0, 120}, {true, true}},
      {"settled ends never stop it", {0, 200, 400, 600}, {true, true, true, true}},
      // Once stopped, a reload the user asks for gets its own count.
      {"after a stop", {0, 1, 2, 3}, {true, false, true, false}},
  };
  for (const auto& c : cases) {
    PageRestarts r;
    std::vector<bool> got;
    for (int s : c.ends_at_s) got.push_back(r.reload_after_end(PageRestarts::Time(seconds(s))));
    EXPECT_EQ(got, c.reloads) << c.what;
  }
}

}  // namespace
}  // namespace tarnwick::shell
