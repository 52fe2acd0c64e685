#include "shell/page_restarts.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarnwick::shell {
namespace {

using std::chrono::seconds;
using AfterEnd = PageRestarts::AfterEnd;

constexpr auto R = AfterEnd::reload;
constexpr auto S = AfterEnd::stop;
constexpr auto A = AfterEnd::stay_stopped;

TEST(PageRestarts, TheSecondEndSoonAfterAReloadStopsTheReloads) {
  // An event is an end at that second, or, when negative, the page loaded
  // again from the stop page at minus that second.
  struct Case {
    const char* what;
    std::vector<int> events;
    std::vector<AfterEnd> ends;
  } cases[] = {
      {"one end", {5}, {R}},
      {"again at once", {5, 6}, {R, S}},
      {"again every 32 s, as a page that draws what kills it", {30, 62, 94}, {R, S, A}},
      {"again just before the page had settled", {0, 119}, {R, S}},
      {"again once it had settled", {0, 120}, {R, R}},
      {"settled ends never stop it", {0, 200, 400, 600}, {R, R, R, R}},
      // The stop page's own renderer ending does not bring the page back,
      // however long the stop page was up.
      {"the stop page ends", {0, 1, 2, 500}, {R, S, A, A}},
      // Loaded from the stop page, the page has no reload in hand.
      {"soon after a load from the stop page", {0, 1, -600, 610}, {R, S, S}},
      {"long after a load from the stop page", {0, 1, -600, 720, 730}, {R, S, R, S}},
      // The page's own loads, before any stop, leave the count as it is.
      {"a load not from the stop page", {0, -100, 130}, {R, R}},
  };
  for (const auto& c : cases) {
    PageRestarts r;
    std::vector<AfterEnd> got;
    for (int s : c.events) {
      if (s < 0)
        r.loaded_from_stop_page(PageRestarts::Time(seconds(-s)));
      else
        got.push_back(r.after_end(PageRestarts::Time(seconds(s))));
    }
    EXPECT_EQ(got, c.ends) << c.what;
  }
}

}  // namespace
}  // namespace tarnwick::shell
