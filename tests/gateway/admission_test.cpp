// What the gateway answers itself instead of forwarding: requests a browser
// makes for another site's page, bodies framed in a way the gateway would not
// forward faithfully, and bodies over the configured bound.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "gateway/gateway_server.h"
#include "gateway/gateway_state.h"
#include "gateway_fixture.h"
#include "gateway_test_util.h"
#include "support/http_standin.h"

namespace tarnwick {
namespace {

using test::parse_reply;
using test::raw_exchange;
using test::RecordedRequest;
using test::StandInReply;

class AdmissionTest : public test::GatewayOnStandIn {
 protected:
  void SetUp() override {
    up_.set_handler([](const RecordedRequest& r) { return StandInReply::text(200, r.body); });
  }
};

TEST_F(AdmissionTest, BrowserFetchesForOtherSitesAreRefused) {
  start(up_.base_url() + "/v1");
  const std::string port = std::to_string(port_);
  struct Case {
    std::string headers;
    int status;
  };
  // What a cross-site <img>, a form post and a followed link carry: no Origin
  // for the image and the link, only the browser's fetch metadata.
  const Case cases[] = {
      {"Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: no-cors\r\nSec-Fetch-Dest: image\r\n", 403},
      {"Sec-Fetch-Site: same-site\r\n", 403},
      {"Sec-Fetch-Site: Cross-Site\r\n", 403},
      {"Sec-Fetch-Mode: navigate\r\n", 403},
      {"Sec-Fetch-Site: none\r\nSec-Fetch-Mode: navigate\r\n", 403},
      {"Sec-Fetch-Mode: no-cors\r\n", 403},
      {"Sec-Fetch-Site: none\r\nSec-Fetch-Site: cross-site\r\n", 403},
      // Node's own fetch, under many SDKs, marks every request as cors.
      {"Sec-Fetch-Mode: cors\r\n", 200},
      {"Sec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: cors\r\n", 200},
      {"Sec-Fetch-Site: none\r\n", 200},
      {"", 200},
      // An older browser marks another site's simple request by its Referer
      // alone.
      {"Referer: https://evil.example/page\r\n", 403},
      {"Referer: http://127.0.0.1:" + port + "0/\r\n", 403},
      {"Referer: http://127.0.0.1:" + port + ".evil.example/\r\n", 403},
      {"Referer: http://localhost:" + port + "/x\r\nReferer: http://evil.example/\r\n", 403},
      {"Referer: http://localhost:" + port + "/chat?x=1\r\n", 200},
      {"Referer: HTTP://127.0.0.1:" + port + "\r\n", 200},
      {"Referer: https://evil.example/\r\nSec-Fetch-Site: same-origin\r\n", 200},
  };
  size_t forwarded = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers);
    std::string raw = raw_exchange(
        port_, "GET /v1/models HTTP/1.1\r\n" + host_ + c.headers + "Connection: close\r\n\r\n");
    auto reply = parse_reply(raw);
    EXPECT_EQ(reply.status, c.status) << raw;
    if (c.status == 403) {
      EXPECT_EQ(reply.body, "forbidden: browser origin not allowed");
    }
    if (c.status == 200) ++forwarded;
    EXPECT_EQ(up_.request_count(), forwarded);
  }
}

// What a strict reader upstream would read otherwise than the gateway: a
// header line continued on the next (the gateway's parser joins the two, the
// upstream sees a header of its own), and a target with bytes that the
// gateway could only forward re-encoded.
TEST_F(AdmissionTest, HeadsThatCanBeReadTwoWaysAreRefused) {
  start(up_.base_url() + "/v1");
  const std::string body(38, 'x');
  struct Case {
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"POST /v1/chat HTTP/1.1\r\n" + host_ + "Foo: bar\r\n Content-Length: 38\r\n\r\n" + body,
       400},
      {"GET /v1/models HTTP/1.1\r\nFoo:\r\n\tbar\r\n" + host_ + "\r\n", 400},
      {"GET /v1/models HTTP/1.1\r\n" + host_ + "A: 1\r\nB: 2\r\n  3\r\n\r\n", 400},
      {"GET /v1/\xce\xb4\xc2\xb6/\xce\xb4t/pope?q=1#narf HTTP/1.1\r\n" + host_ + "\r\n", 400},
      {"GET /v1/models?q=\x80 HTTP/1.1\r\n" + host_ + "\r\n", 400},
      // Blanks inside a value and a target's own percent-encoding pass.
      {"GET /v1/%CE%B4?q=1 HTTP/1.1\r\n" + host_ + "Foo: bar  baz\r\nConnection: close\r\n\r\n",
       200},
  };
  size_t forwarded = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    std::string raw = raw_exchange(port_, c.request);
    auto reply = parse_reply(raw);
    EXPECT_EQ(reply.status, c.status) << raw;
    if (c.status == 400) {
      EXPECT_EQ(reply.values("connection"), std::vector<std::string>{"close"});
    } else {
      ++forwarded;
    }
    EXPECT_EQ(up_.request_count(), forwarded);
  }
  EXPECT_EQ(state_->counters().malformed.load(), 5u);
}

TEST_F(AdmissionTest, TransferCodingsOtherThanChunkedAreRefusedAndClose) {
  start(up_.base_url() + "/v1");
  // Each would otherwise reach the upstream with a chunked end that its own
  // Transfer-Encoding does not announce.
  for (std::string te :
       {"Transfer-Encoding: xchunked\r\n", "Transfer-Encoding: chunked, identity\r\n",
        "Transfer-Encoding: gzip, chunked\r\n",
        "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n"}) {
    SCOPED_TRACE(te);
    int fd = test::connect_loopback(port_);
    ASSERT_GE(fd, 0);
    // Keep-alive on purpose: the refusal must end the connection anyway.
    test::send_all(fd, "POST /v1/chat HTTP/1.1\r\n" + host_ + te + "\r\n5\r\nhello\r\n0\r\n\r\n");
    std::string raw = test::read_until_close(fd, std::chrono::seconds(5));
    ::close(fd);
    auto reply = parse_reply(raw);
    EXPECT_EQ(reply.status, 400) << raw;
    EXPECT_EQ(reply.values("connection"), std::vector<std::string>{"close"});
  }
  EXPECT_EQ(up_.request_count(), 0u);
  // The parser refuses one of them itself, as a head it cannot frame.
  EXPECT_EQ(state_->counters().coding_refused.load() + state_->counters().malformed.load(), 4u);

  // Plain chunked, in any case, still passes.
  auto reply =
      parse_reply(raw_exchange(port_, "POST /v1/chat HTTP/1.1\r\n" + host_ +
                                          "Transfer-Encoding: Chunked\r\n"
                                          "Connection: close\r\n\r\n5\r\nhello\r\n0\r\n\r\n"));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "hello");
}

TEST_F(AdmissionTest, BodiesOverTheBoundGet413WithoutReachingTheUpstream) {
  start(up_.base_url() + "/v1");
  // 300 MiB announced: the answer comes before the body is sent at all.
  int fd = test::connect_loopback(port_);
  ASSERT_GE(fd, 0);
  test::send_all(fd, "POST /v1/chat HTTP/1.1\r\n" + host_ +
                         "Content-Length: 314572800\r\nExpect: 100-continue\r\n\r\n");
  std::string raw = test::read_until_close(fd, std::chrono::seconds(5));
  ::close(fd);
  auto reply = parse_reply(raw);
  EXPECT_EQ(reply.status, 413) << raw;
  EXPECT_EQ(reply.body, "request body too large");
  EXPECT_EQ(raw.find("100 Continue"), std::string::npos);

  // The same while the body is streaming in: the gateway closes after a
  // little of it instead of reading all 300 MiB.
  fd = test::connect_loopback(port_);
  ASSERT_GE(fd, 0);
  std::thread sender(
      [fd, head = "POST /v1/chat HTTP/1.1\r\n" + host_ + "Content-Length: 314572800\r\n\r\n"] {
        test::send_all(fd, head);
        std::string piece(1 << 20, 'x');
        for (int i = 0; i < 300 && test::send_all(fd, piece); ++i) {
        }
      });
  raw = test::read_until_close(fd, std::chrono::seconds(10));
  ::shutdown(fd, SHUT_RDWR);
  sender.join();
  ::close(fd);
  EXPECT_TRUE(raw.starts_with("HTTP/1.1 413 ")) << raw.substr(0, 200);

  // A chunked body has no length up front: it is stopped at the bound.
  state_->set_max_body_bytes(8);
  std::string chunked = "POST /v1/chat HTTP/1.1\r\n" + host_ +
                        "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  reply = parse_reply(raw_exchange(port_, chunked + "5\r\nhello\r\n5\r\nworld\r\n0\r\n\r\n"));
  EXPECT_EQ(reply.status, 413);
  reply = parse_reply(raw_exchange(port_, "POST /v1/chat HTTP/1.1\r\n" + host_ +
                                              "Content-Length: 9\r\nConnection: close\r\n\r\n"
                                              "123456789"));
  EXPECT_EQ(reply.status, 413);
  EXPECT_EQ(up_.request_count(), 0u);

  // A body of exactly the bound goes through.
  reply = parse_reply(raw_exchange(port_, chunked + "4\r\nhell\r\n4\r\no wo\r\n0\r\n\r\n"));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "hello wo");
}

TEST(GatewayMaxBody, SettingTextGivesTheBound) {
  EXPECT_EQ(new_gateway_state()->max_body_bytes(), 268435456u);
  const std::pair<std::optional<std::string>, uint64_t> cases[] = {
      {std::nullopt, 268435456u}, {"1048576", 1048576u},
      {"0", 268435456u},          {"", 268435456u},
      {"12MB", 268435456u},       {"-5", 268435456u},
      {" 10", 268435456u},        {"99999999999999999999", 268435456u},
  };
  for (const auto& [text, bound] : cases) EXPECT_EQ(gateway_max_body_from_setting(text), bound);
}

// The OpenAI SDK for Node, as a tool would use it, through the gateway.
TEST_F(AdmissionTest, OpenAiSdkStillGetsThrough) {
  std::filesystem::path sdk = std::filesystem::path(TARNWICK_SOURCE_DIR) / "tests" / "gateway" /
                              "sdk" / "node_modules" / "openai";
  if (std::system("node --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  if (!std::filesystem::exists(sdk)) GTEST_SKIP() << "scripts/setup has not installed the SDK";
  start(up_.base_url() + "/v1");
  up_.set_handler([](const RecordedRequest&) {
    return StandInReply::json(
        200,
        R"({"id":"c1","object":"chat.completion","created":1,"model":"m","choices":[{"index":0,)"
        R"("message":{"role":"assistant","content":"pong"},"finish_reason":"stop"}]})");
  });
  auto script = test::make_temp_dir("sdk") / "client.mjs";
  std::ofstream(script) << "import OpenAI from '" << (sdk / "index.mjs").string() << "';\n"
                        << R"(
const client = new OpenAI({ baseURL: `http://127.0.0.1:${process.argv[2]}/v1`, apiKey: 'caller-own' });
const r = await client.chat.completions.create({ model: 'm', messages: [{ role: 'user', content: 'ping' }] });
console.log(r.choices[0].message.content);
)";
  std::string cmd = "node " + script.string() + " " + std::to_string(port_) + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  ::pclose(p);
  EXPECT_EQ(out, "pong\n");
  ASSERT_EQ(up_.request_count(), 1u);
  auto got = up_.requests()[0];
  EXPECT_EQ(got.target, "/v1/chat/completions");
  for (const auto& [k, v] : got.headers)
    if (boost::beast::iequals(k, "authorization")) {
      EXPECT_EQ(v, "Bearer sk-stored");
    }
}

}  // namespace
}  // namespace tarnwick
