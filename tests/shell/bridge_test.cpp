#include <gtest/gtest.h>

#include <QString>
#include <utility>
#include <vector>

#include "shell/bridge.h"

namespace tarnwick::shell {
namespace {

using Seen = std::vector<std::pair<QString, QString>>;

// The bridge's hold-until-ready rule on its own: no window or page is needed
// for it, only the signal the page listens to.
TEST(BridgeEvents, HeldUntilThePageSubscribedThenInOrder) {
  Bridge bridge(nullptr, nullptr);
  Seen seen;
  QObject::connect(&bridge, &Bridge::appEvent,
                   [&](const QString& n, const QString& p) { seen.emplace_back(n, p); });

  bridge.push_event("tarnwick-toast", "{\"ok\":true}");
  bridge.push_event("skill-invoked", "1");
  EXPECT_TRUE(seen.empty());

  bridge.hello();  // the channel came up; the page has not listened yet
  bridge.push_event("skill-invoked", "2");
  EXPECT_TRUE(seen.empty());

  bridge.ready();
  Seen want = {{"tarnwick-toast", "{\"ok\":true}"}, {"skill-invoked", "1"}, {"skill-invoked", "2"}};
  EXPECT_EQ(seen, want);

  bridge.ready();  // a second ready replays nothing
  bridge.push_event("chat_token", "\"a\"");
  want.emplace_back("chat_token", "\"a\"");
  EXPECT_EQ(seen, want);

  // A reload: the new document holds events again until it listens.
  bridge.hello();
  bridge.push_event("chat_done", "null");
  EXPECT_EQ(seen, want);
  bridge.ready();
  want.emplace_back("chat_done", "null");
  EXPECT_EQ(seen, want);
}

}  // namespace
}  // namespace tarnwick::shell
