// The gateway's command rows, called the way the front end calls them.
#include <gtest/gtest.h>

#include "db/database.h"
#include "db/settings.h"
#include "gateway/gateway_server.h"
#include "gateway/gateway_state.h"
#include "lib/commands/commands.h"
#include "lib/dispatcher.h"
#include "support/command_harness.h"

namespace tarnwick {
namespace {

using test::Answer;
using test::call;

// Drives the gateway's start, status, stop and URL commands through a dispatcher whose executor
// runs tasks inline. The commands share one gateway state, so their order matters: a second start
// is refused until a stop. The first test has no store at all, and the second adds one to show
// where the body limit comes from.
TEST(GatewayCommands, AnswerThroughTheDispatcher) {
  CommandTable table;
  register_gateway_commands(table);
  auto state = new_gateway_state();
  DispatchContext ctx;
  ctx.table = &table;
  ctx.executor = [](std::function<void()> f) { f(); };
  ctx.state = state.get();

  Answer started =
      call(ctx, "start_local_gateway",
           {{"upstreamBaseUrl", "https://up.example/v1/"}, {"apiKey", "sk"}, {"port", 0}});
  EXPECT_TRUE(started.ok);
  // The answer repeats the port that was asked for. Port 0 lets the system choose one, and neither
  // this text nor the status below names the chosen port.
  EXPECT_EQ(started.text, "\"gateway started on 127.0.0.1:0\"");
  Answer again = call(ctx, "start_local_gateway",
                      {{"upstreamBaseUrl", "https://x.example"}, {"apiKey", "k"}, {"port", 1}});
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.text, "\"already running\"");
  // The refused start left the first upstream in place. Its address is split into origin and path
  // prefix, and the final slash of "/v1/" is gone.
  EXPECT_EQ(call(ctx, "local_gateway_status", json::object()).text,
            "{\"port\":0,\"running\":true,\"upstream_origin\":\"https://up.example\","
            "\"upstream_path_prefix\":\"/v1\"}");
  Answer stopped = call(ctx, "stop_local_gateway", json::object());
  EXPECT_TRUE(stopped.ok);
  EXPECT_EQ(stopped.text, "null");
  EXPECT_FALSE(state->running());

  // The gateway is stopped by now, so the URL is built from the arguments alone. The upstream's
  // path is kept and its query dropped.
  EXPECT_EQ(call(ctx, "build_gateway_url",
                 {{"upstreamBaseUrl", "https://up.example/proxy/api?k=1"}, {"port", 8080}})
                .text,
            "\"http://127.0.0.1:8080/proxy/api\"");
  EXPECT_EQ(call(ctx, "get_gateway_local_url", {{"port", 65535}}).text,
            "\"http://127.0.0.1:65535\"");
}

// The body bound is the store's setting at each start, its default without one.
TEST(GatewayCommands, StartTakesTheBodyBoundFromTheSettings) {
  CommandTable table;
  register_gateway_commands(table);
  auto opened = Database::init(test::make_temp_dir("store"));
  ASSERT_TRUE(opened.ok()) << opened.error();
  std::shared_ptr<Database> db = std::move(*opened);
  auto state = new_gateway_state();
  DispatchContext ctx;
  ctx.table = &table;
  ctx.executor = [](std::function<void()> f) { f(); };
  ctx.state = state.get();
  ctx.db = db.get();
  json args = {{"upstreamBaseUrl", "http://127.0.0.1:9"}, {"apiKey", "sk"}, {"port", 0}};

  // A value that is neither the default nor the setting, so the check below passes only if the
  // start itself replaces it.
  state->set_max_body_bytes(5);
  ASSERT_TRUE(call(ctx, "start_local_gateway", args).ok);
  EXPECT_EQ(state->max_body_bytes(), 268435456u);
  // Needed before the next start, which would otherwise be refused as already running.
  call(ctx, "stop_local_gateway", json::object());

  ASSERT_TRUE(set_setting(*db, "gateway_max_body_bytes", "1048576").ok());
  ASSERT_TRUE(call(ctx, "start_local_gateway", args).ok);
  EXPECT_EQ(state->max_body_bytes(), 1048576u);
  call(ctx, "stop_local_gateway", json::object());
}

}  // namespace
}  // namespace tarnwick
