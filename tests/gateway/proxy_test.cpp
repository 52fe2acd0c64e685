/*
 * Writes HTTP/1.1 requests as literal text to a gateway running in front of a recording upstream,
 * then checks both sides: what the upstream received and what came back on the caller's socket. A
 * test gives the upstream a handler, calls start() with the base URL to forward to, sends to port_
 * and parses the reply. Request text is built after start(), because the Host line must name the
 * gateway's port. Tests that need several gateways stop the running one through state_ before
 * starting the next, and the counters in state_ carry on across those restarts. Refused or broken
 * requests are checked by the status and also by an upstream request count that must not move.
 */
#include <gtest/gtest.h>

#include <thread>

#include "gateway/gateway_server.h"
#include "gateway/gateway_state.h"
#include "gateway_fixture.h"
#include "gateway_test_util.h"
#include "support/http_standin.h"

namespace tarnwick {
namespace {

using test::HttpStandIn;
using test::parse_reply;
using test::raw_exchange;
using test::RecordedRequest;
using test::StandInReply;

class ProxyTest : public test::GatewayOnStandIn {
 protected:
  // A request as a tool would send it, closing the connection after the reply.
  std::string request(const std::string& method, const std::string& target,
                      const std::string& extra_headers = "", const std::string& body = "") {
    std::string r = method + " " + target +
                    " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                    "\r\nConnection: close\r\n" + extra_headers;
    // A length is added for a non-empty body argument only. Tests that bring their own framing
    // pass it in extra_headers, leave body empty and append the bytes to the returned string, as
    // in request("POST", "/l", "Content-Length: 5, 5\r\n") + "hello". Passing those bytes as body
    // would put a second framing header into the head.
    if (!body.empty()) r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return r + "\r\n" + body;
  }
};

// Matches names without regard to case and keeps the values in the order they were recorded. An
// absent header gives an empty vector, so comparing with a one-element vector checks the value and
// also that the header came exactly once.
std::vector<std::string> header_values(const RecordedRequest& r, std::string_view name) {
  std::vector<std::string> v;
  for (const auto& [k, val] : r.headers)
    if (boost::beast::iequals(k, name)) v.push_back(val);
  return v;
}

TEST_F(ProxyTest, ForwardsUnderThePrefixWithTheStoredKeyOnly) {
  // The base ends in a slash and the target begins with one; the upstream must still see a single
  // slash between them, /api/chat/completions.
  start(up_.base_url() + "/api/");
  up_.set_handler([](const RecordedRequest&) { return StandInReply::json(200, "{\"ok\":1}"); });
  std::string raw = raw_exchange(port_, request("GET", "/chat/completions?limit=5",
                                                "Authorization: Bearer caller-own\r\n"
                                                "X-Dup: a\r\nX-Dup: b\r\n"
                                                "X-Utf8: caf\xc3\xa9\r\n"));
  auto reply = parse_reply(raw);
  ASSERT_TRUE(reply.ok) << raw;
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "{\"ok\":1}");

  ASSERT_EQ(up_.request_count(), 1u);
  RecordedRequest got = up_.requests()[0];
  EXPECT_EQ(got.method, "GET");
  EXPECT_EQ(got.target, "/api/chat/completions?limit=5");
  // One value means the caller's own Authorization was replaced by the stored key, not sent beside
  // it.
  EXPECT_EQ(header_values(got, "authorization"), std::vector<std::string>{"Bearer sk-stored"});
  EXPECT_EQ(header_values(got, "host"),
            std::vector<std::string>{"127.0.0.1:" + std::to_string(up_.port())});
  // Of a repeated header the last value goes upstream, here b out of a and b. A header whose value
  // holds bytes outside ASCII is left out whole, not sent in an altered form.
  EXPECT_EQ(header_values(got, "x-dup"), std::vector<std::string>{"b"});
  EXPECT_TRUE(header_values(got, "x-utf8").empty());
  // The caller sent no Accept, so this value is supplied on the way. A bodiless GET gains neither
  // a type nor a length.
  EXPECT_EQ(header_values(got, "accept"), std::vector<std::string>{"*/*"});
  EXPECT_TRUE(header_values(got, "content-type").empty());
  EXPECT_TRUE(header_values(got, "content-length").empty());
}

TEST_F(ProxyTest, KeyEdgeCasesShapeTheAuthorizationOnTheWire) {
  struct Case {
    std::string key;
    // The exact bytes expected in the head, line ends included; nullopt means that no
    // Authorization line may appear at all, which is how a key containing a line feed must end up.
    std::optional<std::string> line;
  };
  const Case cases[] = {{"", "\r\nauthorization: Bearer \r\n"},
                        {"sk\nX-Injected: 1", std::nullopt}};
  for (const auto& c : cases) {
    // Captures the head as raw bytes, since a parsed header value would lose its trailing space.
    // The key is handed over in start(), so each case needs a gateway of its own, and the capture
    // comes first because its port goes into the base URL.
    test::RawHeadCapture raw_up;
    stop_local_gateway(*state_);
    start("http://127.0.0.1:" + std::to_string(raw_up.port()), c.key);
    raw_exchange(port_, request("GET", "/m", "Authorization: Bearer caller\r\n"));
    std::string head = raw_up.head();
    ASSERT_TRUE(head.starts_with("GET /m HTTP/1.1\r\n")) << head;
    EXPECT_EQ(head.find("caller"), std::string::npos);
    EXPECT_EQ(head.find("X-Injected"), std::string::npos);
    if (c.line) {
      EXPECT_NE(head.find(*c.line), std::string::npos) << head;
    } else {
      // The search is case-sensitive, so the first letter is left off to match both Authorization
      // and authorization.
      EXPECT_EQ(head.find("uthorization"), std::string::npos) << head;
    }
  }
}

TEST_F(ProxyTest, BodiesPassWholeWhateverTheirFraming) {
  start(up_.base_url());
  up_.set_handler([](const RecordedRequest& r) { return StandInReply::text(200, r.body); });
  std::string big(3 * 1024 * 1024, '\0');
  // The cast keeps the low eight bits: 7, 38, 69 and so on. As 31 is odd, each run of 256 bytes
  // holds every byte value once, so NUL, CR and LF are all in the body and a text-minded copy
  // would damage it.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + 7);

  // Length-framed, with a type: neither Expect nor a form type is added.
  auto reply = parse_reply(raw_exchange(
      port_, request("POST", "/v1/upload", "Content-Type: application/octet-stream\r\n", big)));
  ASSERT_TRUE(reply.ok);
  // Compared inside EXPECT_TRUE so that a failure does not print two strings of 3 MiB.
  EXPECT_TRUE(reply.body == big);
  RecordedRequest got = up_.requests().back();
  EXPECT_TRUE(got.body == big);
  EXPECT_EQ(header_values(got, "content-type"),
            std::vector<std::string>{"application/octet-stream"});
  EXPECT_TRUE(header_values(got, "expect").empty());

  // Chunked from the caller, without a Content-Type.
  std::string chunked = request("PUT", "/v1/put", "Transfer-Encoding: chunked\r\n") +
                        "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n";
  reply = parse_reply(raw_exchange(port_, chunked));
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.body, "hello world");
  got = up_.requests().back();
  EXPECT_EQ(got.method, "PUT");
  EXPECT_EQ(got.body, "hello world");
  EXPECT_TRUE(header_values(got, "content-type").empty());
}

// Only the head that went through the checks goes upstream: no trailer field
// of a chunked body, and one Content-Length where the caller sent a list.
TEST_F(ProxyTest, ForwardsTheCheckedHeadOnly) {
  start(up_.base_url());
  up_.set_handler([](const RecordedRequest& r) { return StandInReply::text(200, r.body); });
  // An Origin in the head would earn a 403. In the trailer it is neither judged nor forwarded, so
  // the request succeeds, and the late Authorization does not displace the stored key.
  auto reply =
      parse_reply(raw_exchange(port_, request("POST", "/t", "Transfer-Encoding: chunked\r\n") +
                                          "5\r\nhello\r\n0\r\n"
                                          "Origin: https://page.example\r\n"
                                          "Authorization: Bearer late\r\n"
                                          "X-Late: 1\r\n\r\n"));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "hello");
  ASSERT_EQ(up_.request_count(), 1u);
  RecordedRequest got = up_.requests().back();
  EXPECT_EQ(got.body, "hello");
  EXPECT_TRUE(header_values(got, "origin").empty());
  EXPECT_TRUE(header_values(got, "x-late").empty());
  EXPECT_EQ(header_values(got, "authorization"), std::vector<std::string>{"Bearer sk-stored"});

  // Equal entries in the list collapse to one length, 5. Entries that disagree, 5 and 6, leave the
  // body's end ambiguous, so that request gets 400 and the upstream count stays at 2.
  reply =
      parse_reply(raw_exchange(port_, request("POST", "/l", "Content-Length: 5, 5\r\n") + "hello"));
  EXPECT_EQ(reply.body, "hello");
  ASSERT_EQ(up_.request_count(), 2u);
  EXPECT_EQ(header_values(up_.requests().back(), "content-length"), std::vector<std::string>{"5"});

  reply =
      parse_reply(raw_exchange(port_, request("POST", "/l", "Content-Length: 5, 6\r\n") + "hello"));
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(up_.request_count(), 2u);
}

TEST_F(ProxyTest, AnswersExpectContinueBeforeReadingTheBody) {
  start(up_.base_url());
  up_.set_handler([](const RecordedRequest& r) { return StandInReply::text(201, r.body); });
  int fd = test::connect_loopback(port_);
  ASSERT_GE(fd, 0);
  // Only the head is sent here. A gateway that waited for the four body bytes before answering
  // would leave both sides waiting for each other.
  test::send_all(fd,
                 "POST /x HTTP/1.1\r\nHost: localhost:" + std::to_string(port_) +
                     "\r\nExpect: 100-continue\r\nContent-Length: 4\r\nConnection: close\r\n\r\n");
  char buf[64] = {0};
  ssize_t n = ::recv(fd, buf, sizeof buf - 1, 0);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "HTTP/1.1 100 Continue\r\n\r\n");
  test::send_all(fd, "ping");
  auto reply = parse_reply(test::read_until_close(fd, std::chrono::seconds(10)));
  ::close(fd);
  EXPECT_EQ(reply.status, 201);
  EXPECT_EQ(reply.body, "ping");
}

TEST_F(ProxyTest, RepliesKeepTheUpstreamsFramingAndHeaders) {
  start(up_.base_url());
  up_.set_handler([](const RecordedRequest& r) {
    StandInReply s;
    s.headers = {{"X-A", "1"}, {"Set-Cookie", "a=1"}, {"X-B", "2"}, {"Set-Cookie", "b=2"}};
    s.body_pieces = {{"part one,", {}}, {" part two", {}}};
    s.chunked = r.target == "/chunked";
    return s;
  });

  std::string raw = raw_exchange(port_, request("GET", "/length"));
  auto reply = parse_reply(raw);
  ASSERT_TRUE(reply.ok) << raw;
  EXPECT_EQ(reply.body, "part one, part two");
  std::vector<std::string> names;
  for (auto& [k, v] : reply.headers) names.push_back(k + ": " + v);
  // The list is exact, so a header added by the gateway would fail it too. The upstream sent X-B
  // between the two cookies; the repeated name is relayed side by side at the place of its first
  // value. The length is the sum of the two pieces, 9 + 9 = 18.
  EXPECT_EQ(names, (std::vector<std::string>{"X-A: 1", "Set-Cookie: a=1", "Set-Cookie: b=2",
                                             "X-B: 2", "Content-Length: 18"}));

  raw = raw_exchange(port_, request("GET", "/chunked"));
  reply = parse_reply(raw);
  ASSERT_TRUE(reply.ok) << raw;
  EXPECT_EQ(reply.body, "part one, part two");
  EXPECT_EQ(reply.values("transfer-encoding"), std::vector<std::string>{"chunked"});
  EXPECT_TRUE(reply.values("content-length").empty());
  // Nothing of the gateway's own is added to a relayed head.
  EXPECT_TRUE(reply.values("date").empty());
  EXPECT_TRUE(reply.values("server").empty());
}

TEST_F(ProxyTest, CompressedBytesAndErrorStatusesPassUntouched) {
  start(up_.base_url());
  // The data contains NUL bytes, so the length is given explicitly: 17 bytes on the first line and
  // 8 on the second. Without it the string would stop at the first NUL.
  const std::string gz(
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xcb\x48\xcd\xc9\xc9\x07\x00"
      "\x86\xa6\x10\x36\x05\x00\x00\x00",
      25);
  up_.set_handler([&](const RecordedRequest& r) {
    if (r.target == "/missing") return StandInReply::json(404, "{\"error\":\"nope\"}");
    StandInReply s;
    s.headers = {{"Content-Encoding", "gzip"}};
    s.body_pieces = {{gz, {}}};
    return s;
  });
  auto reply = parse_reply(raw_exchange(port_, request("GET", "/gz", "Accept-Encoding: gzip\r\n")));
  EXPECT_TRUE(reply.body == gz);
  EXPECT_EQ(reply.values("content-encoding"), std::vector<std::string>{"gzip"});
  EXPECT_EQ(header_values(up_.requests().back(), "accept-encoding"),
            std::vector<std::string>{"gzip"});

  reply = parse_reply(raw_exchange(port_, request("GET", "/missing")));
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.body, "{\"error\":\"nope\"}");
  EXPECT_EQ(reply.values("content-type"), std::vector<std::string>{"application/json"});
}

TEST_F(ProxyTest, FollowsARedirectWithoutCarryingCredentialsToAnotherPort) {
  HttpStandIn second;
  second.set_handler([](const RecordedRequest&) { return StandInReply::text(200, "moved here"); });
  // The gateway follows the 302 itself: the caller gets the final 200 and does not see the
  // redirect.
  up_.set_handler([&](const RecordedRequest&) {
    return StandInReply::redirect(302, second.base_url() + "/final");
  });
  start(up_.base_url());
  auto reply = parse_reply(raw_exchange(port_, request("GET", "/start", "Cookie: c=1\r\n")));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "moved here");
  ASSERT_EQ(second.request_count(), 1u);
  RecordedRequest got = second.requests()[0];
  EXPECT_EQ(got.target, "/final");
  EXPECT_TRUE(header_values(got, "authorization").empty());
  EXPECT_TRUE(header_values(got, "cookie").empty());
  // Shows that the first hop did carry the key, so its absence at the second comes from the
  // redirect and not from a key that was missing all along.
  EXPECT_EQ(header_values(up_.requests()[0], "authorization"),
            std::vector<std::string>{"Bearer sk-stored"});
}

TEST_F(ProxyTest, AsteriskAndAbsoluteFormTargets) {
  start(up_.base_url() + "/api");
  raw_exchange(port_, request("OPTIONS", "*"));
  raw_exchange(port_, request("GET", "http://elsewhere.example:1/v1/models?x=1"));
  raw_exchange(port_, request("PROPFIND", "/api/dav"));
  auto got = up_.requests();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].method, "OPTIONS");
  // The asterisk is treated like a path and joined to the prefix with a slash.
  EXPECT_EQ(got[0].target, "/api/*");
  // Scheme and authority of an absolute target are dropped; path and query go to the configured
  // upstream, not to the host named in the target.
  EXPECT_EQ(got[1].target, "/api/v1/models?x=1");
  EXPECT_EQ(got[2].method, "PROPFIND");
  // A target that already begins with the prefix does not get it twice, so this is not
  // /api/api/dav.
  EXPECT_EQ(got[2].target, "/api/dav");
}

TEST_F(ProxyTest, HeadAndNoContentRepliesCarryNoBody) {
  start(up_.base_url());
  up_.set_handler([](const RecordedRequest& r) {
    if (r.target == "/none") {
      StandInReply s;
      s.status = 204;
      return s;
    }
    return StandInReply::text(200, "twelve bytes");
  });
  // Two requests on one connection: a stray body byte would corrupt the second.
  int fd = test::connect_loopback(port_);
  std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  // Both requests are written at once. The HEAD leaves the connection open and the GET asks for
  // its close, which ends the read below.
  test::send_all(fd, "HEAD /h HTTP/1.1\r\n" + host + "\r\nGET /none HTTP/1.1\r\n" + host +
                         "Connection: close\r\n\r\n");
  std::string raw = test::read_until_close(fd, std::chrono::seconds(10));
  ::close(fd);
  size_t second = raw.find("HTTP/1.1 204");
  ASSERT_NE(second, std::string::npos) << raw;
  std::string first = raw.substr(0, second);
  EXPECT_TRUE(first.starts_with("HTTP/1.1 200 OK\r\n")) << first;
  // The reply to HEAD still announces the 12 bytes a GET would have brought, yet the head must be
  // followed directly by the next status line.
  EXPECT_NE(first.find("Content-Length: 12\r\n"), std::string::npos);
  EXPECT_TRUE(first.ends_with("\r\n\r\n"));
  EXPECT_TRUE(raw.ends_with("\r\n\r\n")) << raw;
  EXPECT_EQ(up_.requests()[0].method, "HEAD");
}

TEST_F(ProxyTest, BrokenRequestBodyGets400AndNothingGoesUpstream) {
  start(up_.base_url());
  // "zz" is not a hexadecimal chunk size, so the framing breaks after a head that had passed the
  // checks.
  std::string bad = request("POST", "/x", "Transfer-Encoding: chunked\r\n") + "zz\r\nhello\r\n";
  std::string raw = raw_exchange(port_, bad);
  auto reply = parse_reply(raw);
  EXPECT_EQ(reply.status, 400) << raw;
  EXPECT_EQ(reply.body, "failed to read body");
  EXPECT_TRUE(reply.values("content-type").empty());
  EXPECT_EQ(up_.request_count(), 0u);
}

TEST_F(ProxyTest, UnreachableOrUnusableUpstreamGives502) {
  test::StderrCapture err;
  // The capture spans all the passes, so the number of lines to expect grows by one each time and
  // the last line belongs to the current pass.
  size_t errors = 0;
  for (std::string base : {"http://127.0.0.1:" + std::to_string(test::unused_loopback_port()),
                           std::string("ftp://127.0.0.1/files"), std::string("")}) {
    SCOPED_TRACE(base);
    stop_local_gateway(*state_);
    start(base);
    auto reply = parse_reply(raw_exchange(port_, request("GET", "/v1/models")));
    EXPECT_EQ(reply.status, 502);
    ASSERT_TRUE(reply.body.starts_with("gateway error: ")) << reply.body;
    // 15 is the length of "gateway error: ". What follows must equal the text logged to stderr, so
    // the caller and the log give the same reason.
    std::string description = reply.body.substr(15);
    EXPECT_FALSE(description.empty());
    auto lines = err.lines_starting("[gateway] upstream error: ", ++errors);
    ASSERT_EQ(lines.size(), errors);
    EXPECT_EQ(lines.back(), "[gateway] upstream error: " + description);
  }
  EXPECT_EQ(state_->counters().upstream_errors.load(), 3u);
}

TEST_F(ProxyTest, RefusesForeignHostsAndBrowserOrigins) {
  start(up_.base_url());
  std::string p = std::to_string(port_);
  const std::string requests[] = {
      "GET /m HTTP/1.1\r\nHost: attacker.example:" + p + "\r\nConnection: close\r\n\r\n",
      "GET /m HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
      "GET /m HTTP/1.1\r\nConnection: close\r\n\r\n",
      "GET /m HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nHost: evil\r\nConnection: close\r\n\r\n",
      "POST /m HTTP/1.1\r\nHost: 127.0.0.1:" + p +
          "\r\nOrigin: https://page.example\r\nContent-Length: 2\r\n\r\n{}",
      "GET /m HTTP/1.1\r\nHost: localhost:" + p + "\r\nOrigin: null\r\nConnection: close\r\n\r\n",
  };
  for (const auto& r : requests) {
    SCOPED_TRACE(r);
    auto reply = parse_reply(raw_exchange(port_, r));
    EXPECT_EQ(reply.status, 403);
  }
  EXPECT_EQ(up_.request_count(), 0u);
  // The first four requests fail on Host: a foreign name, no port, no Host, and two Hosts of which
  // the first is right. The last two have a valid Host but carry an Origin, where even "null"
  // counts as a browser. The sum, 4 + 2, shows that each refusal is counted once.
  EXPECT_EQ(state_->counters().host_refused.load(), 4u);
  EXPECT_EQ(state_->counters().browser_refused.load(), 2u);
}

TEST_F(ProxyTest, EveryRequestWritesOneMaskedDiagnosticLine) {
  test::StderrCapture err;
  start(up_.base_url());
  raw_exchange(port_, request("GET", "/v1/models?key=sk-secret&limit=5"));
  raw_exchange(port_, "GET /x HTTP/1.1\r\nHost: nowhere\r\nConnection: close\r\n\r\n");
  auto lines = err.lines_starting("[gateway DEBUG] raw_path=", 2);
  // Parameter names stay readable while every value is masked, the harmless limit included. The
  // second request is refused for its Host and still gets its line.
  EXPECT_EQ(lines,
            (std::vector<std::string>{"[gateway DEBUG] raw_path=/v1/models?key=***&limit=***",
                                      "[gateway DEBUG] raw_path=/x"}));
  EXPECT_EQ(err.text().find("sk-secret"), std::string::npos);
}

TEST_F(ProxyTest, ManyCallersAtOnceShareThePool) {
  start(up_.base_url());
  up_.set_handler([](const RecordedRequest& r) {
    StandInReply s = StandInReply::text(200, r.target);
    // Holds each reply back long enough for the callers to overlap; one after another, 24 of them
    // would take over 7 seconds.
    s.stall_before_head = std::chrono::milliseconds(300);
    return s;
  });
  std::vector<std::thread> callers;
  // Sized before the threads start, so each one writes to its own element without a lock; the
  // elements are read after the joins.
  std::vector<std::string> bodies(24);
  for (size_t i = 0; i < bodies.size(); ++i)
    callers.emplace_back([&, i] {
      bodies[i] = parse_reply(raw_exchange(port_, request("GET", "/n" + std::to_string(i)))).body;
    });
  for (auto& t : callers) t.join();
  // The upstream echoes the target, so a reply handed to the wrong caller shows up as a wrong
  // number.
  for (size_t i = 0; i < bodies.size(); ++i) EXPECT_EQ(bodies[i], "/n" + std::to_string(i));
}

}  // namespace
}  // namespace tarnwick
