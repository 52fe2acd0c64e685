#include "common/http.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <thread>
#include <type_traits>

#include "common/fs.h"
#include "support/http_standin.h"
#include "support/sandbox.h"
#include "support/tls_redirector.h"

using namespace std::chrono_literals;

namespace tarnwick {
namespace {

using test::HttpStandIn;
using test::RecordedRequest;
using test::StandInReply;

// Loopback must never go through a proxy a developer has in the environment.
class NoProxyForLoopback : public ::testing::Environment {
 public:
  void SetUp() override { setenv("no_proxy", "127.0.0.1,localhost", 1); }
};
const auto* const kNoProxy = ::testing::AddGlobalTestEnvironment(new NoProxyForLoopback);

// Far past any reply these tests get, where the cap is not the point.
constexpr ReplyCap kAnyCap = ReplyCap::at_most(size_t{64} << 20);

HttpRequest get(std::string url, std::chrono::milliseconds timeout = 10s) {
  HttpRequest r;
  r.url = std::move(url);
  r.timeout = timeout;
  return r;
}

std::string sent_url(uint16_t port) {
  return "error sending request for url (http://127.0.0.1:" + std::to_string(port) + "/)";
}

TEST(HttpSend, NoReplyHeadIsASendErrorNamingTheNormalisedUrl) {
  const uint16_t closed = test::unused_loopback_port();
  auto r = http_send(get("http://127.0.0.1:" + std::to_string(closed)), kAnyCap);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->kind, HttpFailure::Send);
  EXPECT_EQ(r.error->text, sent_url(closed));
  EXPECT_FALSE(r.error->cause.empty());
  EXPECT_FALSE(r.response);
  EXPECT_FALSE(r.ok());

  HttpStandIn s;
  struct Case {
    const char* what;
    StandInReply reply;
  } cases[] = {
      {"stall before head past the limit",
       [] {
         StandInReply x = StandInReply::text(200, "late");
         x.stall_before_head = StandInReply::kNever;
         return x;
       }()},
      {"connection closed without a reply",
       [] {
         StandInReply x;
         x.close_without_reply = true;
         return x;
       }()},
      {"garbage instead of a head",
       [] {
         StandInReply x;
         x.raw_response = "NOT HTTP AT ALL\r\n\r\n";
         return x;
       }()},
  };
  for (const auto& c : cases) {
    s.set_handler([&](const RecordedRequest&) { return c.reply; });
    // Only the stand-in that never answers is meant to reach the limit.
    const bool stalls = c.reply.stall_before_head == StandInReply::kNever;
    auto res = http_send(get(s.base_url(), stalls ? 400ms : 10s), kAnyCap);
    ASSERT_TRUE(res.error) << c.what;
    EXPECT_EQ(res.error->kind, HttpFailure::Send) << c.what << ": " << res.error->cause;
    EXPECT_EQ(res.error->text, sent_url(s.port())) << c.what;
    EXPECT_FALSE(res.response) << c.what;
  }
}

TEST(HttpSend, FailureDuringTheBodyIsABodyError) {
  HttpStandIn s;
  struct Case {
    const char* what;
    StandInReply reply;
  } cases[] = {
      {"stall mid-body past the limit",
       [] {
         StandInReply x;
         x.body_pieces = {{"abc", 0ms}, {"def", StandInReply::kNever}};
         return x;
       }()},
      {"chunked stall mid-body",
       [] {
         StandInReply x;
         x.chunked = true;
         x.body_pieces = {{"abc", 0ms}, {"def", StandInReply::kNever}};
         return x;
       }()},
      {"closed before Content-Length was reached",
       [] {
         StandInReply x;
         x.body_pieces = {{"abc", 0ms}};
         x.close_mid_body = true;
         return x;
       }()},
      {"closed before the last chunk",
       [] {
         StandInReply x;
         x.chunked = true;
         x.body_pieces = {{"abc", 0ms}};
         x.close_mid_body = true;
         return x;
       }()},
  };
  for (const auto& c : cases) {
    s.set_handler([&](const RecordedRequest&) { return c.reply; });
    auto res = http_send(get(s.base_url(), StandInReply::kHeadArrivesWithin), kAnyCap);
    ASSERT_TRUE(res.error) << c.what;
    EXPECT_EQ(res.error->kind, HttpFailure::Body) << c.what << ": " << res.error->cause;
    EXPECT_EQ(res.error->text, "request or response body error") << c.what;
    ASSERT_TRUE(res.response) << c.what;
    EXPECT_EQ(res.response->status, 200);
    EXPECT_EQ(res.response->body, "abc") << c.what;
  }
}

TEST(HttpSend, RefusesBadUrlsBeforeSendingAnything) {
  HttpStandIn s;
  const std::string hostport = "127.0.0.1:" + std::to_string(s.port());
  for (const std::string& url : std::vector<std::string>{
           "file:///etc/passwd", "ftp://" + hostport + "/", hostport + "/models",
           "localhost:" + std::to_string(s.port()), "/models", "", "http://", "http:///models",
           "http://" + hostport + "/a\nb", "gopher://" + hostport + "/"}) {
    auto r = http_send(get(url), kAnyCap);
    ASSERT_TRUE(r.error) << url;
    EXPECT_EQ(r.error->kind, HttpFailure::Builder) << url;
    EXPECT_EQ(r.error->text, "builder error") << url;
  }
  EXPECT_EQ(s.connection_count(), 0u);
}

TEST(HttpSend, RefusesControlBytesInHeadersBeforeSendingAnything) {
  HttpStandIn s;
  const std::pair<std::string, std::string> bad[] = {
      {"Authorization", "Bearer k\r\nX-Injected: 1"},
      {"Authorization", "Bearer k\n"},
      {"Authorization", "Bearer k\r"},
      {"X-Key", std::string("a\0b", 3)},
      {"X-Key", "a\x01"},
      {"X-Key", "a\x7f"},
      {"Bad Name", "v"},
      {"Bad:Name", "v"},
      {"", "v"},
  };
  for (const auto& h : bad) {
    HttpRequest req = get(s.base_url());
    req.headers = {{"Accept", "*/*"}, h};
    auto r = http_send(req, kAnyCap);
    ASSERT_TRUE(r.error) << h.first;
    EXPECT_EQ(r.error->kind, HttpFailure::Builder) << h.first;
    EXPECT_EQ(r.error->text, "builder error");
  }
  HttpRequest bad_method = get(s.base_url());
  bad_method.method = "GET /x HTTP/1.1\r\n";
  EXPECT_EQ(http_send(bad_method, kAnyCap).error->kind, HttpFailure::Builder);
  EXPECT_EQ(s.connection_count(), 0u);

  // Tabs and non-ASCII bytes are legal in a value and go out unchanged.
  HttpRequest ok = get(s.base_url());
  ok.headers = {{"X-Tab", "a\tb"}, {"X-Utf8", "caf\xc3\xa9"}};
  ASSERT_TRUE(http_send(ok, kAnyCap).ok());
  EXPECT_EQ(s.requests().at(0).header("X-Utf8"), "caf\xc3\xa9");
  EXPECT_EQ(s.requests().at(0).header("X-Tab"), "a\tb");
}

TEST(HttpSend, SendsHeadersAndBodyAsGiven) {
  HttpStandIn s;
  s.set_handler([](const RecordedRequest&) { return StandInReply::json(201, "{}"); });
  HttpRequest req = get(s.base_url() + "/v1/chat?x=1");
  req.method = "POST";
  req.headers = {{"Authorization", "Bearer sk"}, {"X-Empty", ""}, {"X-Order", "2"}};
  req.body =
      std::string(2 << 20, 'b');  // big enough that curl would otherwise ask for 100-continue
  auto r = http_send(req, kAnyCap);
  ASSERT_TRUE(r.ok()) << r.error->cause;
  EXPECT_EQ(r.response->status, 201);
  auto rec = s.requests().at(0);
  EXPECT_EQ(rec.method, "POST");
  EXPECT_EQ(rec.target, "/v1/chat?x=1");
  EXPECT_EQ(rec.body, *req.body);
  EXPECT_EQ(rec.header("X-Empty"), "");
  EXPECT_FALSE(rec.header("Content-Type")) << "no form type may be invented";
  EXPECT_FALSE(rec.header("Expect"));
  EXPECT_FALSE(rec.header("User-Agent"));
  std::vector<std::string> order;
  for (const auto& [k, v] : rec.headers)
    if (k.rfind("X-", 0) == 0 || k == "Authorization") order.push_back(k);
  EXPECT_EQ(order, (std::vector<std::string>{"Authorization", "X-Empty", "X-Order"}));

  HttpRequest typed = get(s.base_url());
  typed.method = "PUT";
  typed.headers = {{"Content-Type", "application/json"}};
  typed.body = "{\"a\":1}";
  typed.user_agent = "tarnwick-test";
  ASSERT_TRUE(http_send(typed, kAnyCap).ok());
  rec = s.requests().at(1);
  EXPECT_EQ(rec.method, "PUT");
  EXPECT_EQ(rec.header("content-type"), "application/json");
  EXPECT_EQ(rec.header("User-Agent"), "tarnwick-test");
  EXPECT_EQ(rec.body, "{\"a\":1}");

  HttpRequest del = get(s.base_url() + "/item");
  del.method = "DELETE";
  ASSERT_TRUE(http_send(del, kAnyCap).ok());
  EXPECT_EQ(s.requests().at(2).method, "DELETE");
  EXPECT_EQ(s.requests().at(2).body, "");
}

TEST(HttpSend, RedirectToAnotherPortDropsCredentials) {
  HttpStandIn first, second;
  second.set_handler([](const RecordedRequest&) { return StandInReply::text(200, "landed"); });
  first.set_handler([&](const RecordedRequest& r) {
    if (r.target == "/same") return StandInReply::redirect(307, "/final");
    if (r.target == "/final") return StandInReply::text(200, "same host");
    auto hop = StandInReply::redirect(302, second.base_url() + "/elsewhere");
    hop.body_pieces = {{"moved", 0ms}};  // a redirect's own body is not the caller's
    return hop;
  });
  HttpRequest req = get(first.base_url() + "/start");
  req.headers = {{"Authorization", "Bearer secret"}, {"Cookie", "s=1"}, {"X-Other", "kept"}};
  auto r = http_send(req, kAnyCap);
  ASSERT_TRUE(r.ok()) << r.error->cause;
  EXPECT_EQ(r.response->body, "landed");
  EXPECT_EQ(r.response->final_url, second.base_url() + "/elsewhere");
  auto hop = second.requests().at(0);
  EXPECT_FALSE(hop.header("Authorization"));
  EXPECT_FALSE(hop.header("Cookie"));
  EXPECT_EQ(hop.header("X-Other"), "kept");
  EXPECT_EQ(first.requests().at(0).header("Authorization"), "Bearer secret");

  req.url = first.base_url() + "/same";
  r = http_send(req, kAnyCap);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.response->body, "same host");
  EXPECT_EQ(first.requests().back().header("Authorization"), "Bearer secret");
}

TEST(HttpSend, RedirectLimitsAndSchemes) {
  HttpStandIn s;
  s.set_handler([](const RecordedRequest& r) {
    if (r.target == "/file") return StandInReply::redirect(302, "file:///etc/passwd");
    if (r.target == "/ftp") return StandInReply::redirect(301, "ftp://127.0.0.1/x");
    return StandInReply::redirect(302, "/loop");
  });
  for (const char* target : {"/file", "/ftp", "/loop"}) {
    auto r = http_send(get(s.base_url() + target), kAnyCap);
    ASSERT_TRUE(r.error) << target;
    EXPECT_EQ(r.error->kind, HttpFailure::Send) << target << ": " << r.error->cause;
    EXPECT_FALSE(r.response);
  }
  // /file and /ftp once each, then the first request and ten redirects.
  EXPECT_EQ(s.request_count(), 2u + 11u);

  HttpRequest none = get(s.base_url() + "/loop");
  none.max_redirects = 0;
  auto r = http_send(none, kAnyCap);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.response->status, 302);
  EXPECT_EQ(r.response->header("location"), "/loop");
}

TEST(HttpSend, SecureOnlyRefusesARedirectFromHttpsToHttp) {
  HttpStandIn plain;
  test::TlsRedirector tls(plain.base_url() + "/payload");
  ASSERT_TRUE(tls.ok());
  HttpRequest req = get(tls.base_url() + "/installer.exe");
  req.ca_file = tls.ca_file();
  req.secure_only = true;
  auto r = http_send(req, kAnyCap);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->kind, HttpFailure::Send);
  EXPECT_EQ(r.error->text, kHttpsRedirectRefused);
  EXPECT_FALSE(r.response);
  EXPECT_EQ(plain.request_count(), 0u);

  // The same exchange without the rule reaches the plain server.
  req.secure_only = false;
  EXPECT_TRUE(http_send(req, kAnyCap).ok());
  EXPECT_EQ(plain.request_count(), 1u);
}

TEST(HttpSend, SecureOnlyLetsPlainHttpReachLoopback) {
  HttpStandIn s;
  s.set_handler([](const RecordedRequest& r) {
    if (r.target == "/hop") return StandInReply::redirect(302, "/file");
    return StandInReply::text(200, "ok");
  });
  for (const std::string& url :
       {s.base_url() + "/hop", "http://localhost:" + std::to_string(s.port()) + "/file"}) {
    HttpRequest req = get(url);
    req.secure_only = true;
    auto r = http_send(req, kAnyCap);
    ASSERT_TRUE(r.ok()) << url << ": " << (r.error ? r.error->text + " " + r.error->cause : "");
    EXPECT_EQ(r.response->body, "ok");
  }
}

TEST(HttpSend, BodyOverItsCapEndsTheExchange) {
  HttpStandIn s;
  StandInReply big = StandInReply::text(200, std::string(1 << 20, 'x'));
  s.set_handler([&](const RecordedRequest&) { return big; });
  struct Case {
    const char* what;
    bool chunked;  // without a length the cap is only found while reading
  } cases[] = {{"announced length", false}, {"chunked", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    big.chunked = c.chunked;
    HttpRequest req = get(s.base_url() + "/page");
    size_t streamed = 0;
    req.on_body = [&](std::string_view piece) {
      streamed += piece.size();
      return true;
    };
    auto r = http_send(req, ReplyCap::at_most(64 * 1024));
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->kind, HttpFailure::TooLarge);
    EXPECT_EQ(r.error->text, "响应过大 (超过 64 KiB)");
    ASSERT_TRUE(r.response);
    EXPECT_EQ(r.response->status, 200);
    EXPECT_LE(streamed, 64u * 1024);
    if (!c.chunked) {
      EXPECT_EQ(streamed, 0u) << "a length past the cap is refused at the head";
    }

    streamed = 0;
    auto whole = http_send(req, ReplyCap::at_most(1 << 20));  // exactly at the cap is whole
    ASSERT_TRUE(whole.ok());
    EXPECT_EQ(streamed, 1u << 20);
  }
  EXPECT_EQ(byte_limit_text(1000), "1000 bytes");
  EXPECT_EQ(byte_limit_text(8u << 20), "8 MiB");
}

// An error reply is read only as far as an error text needs, however much the
// server sends; the exchange itself succeeds.
// Every call names its cap: without one, or with a bare number, the call does
// not compile, so a reply can no longer be unbounded by omission.
static_assert(!std::is_invocable_v<decltype(&http_send), const HttpRequest&>);
static_assert(!std::is_default_constructible_v<ReplyCap>);
static_assert(!std::is_convertible_v<size_t, ReplyCap>);
static_assert(!std::is_invocable_v<decltype(&http_send), const HttpRequest&, size_t>);

// The one unbounded form is for readers that take the body piece by piece.
TEST(HttpSend, AnUnboundedReplyMustBeStreamed) {
  HttpStandIn s;
  StandInReply reply = StandInReply::text(200, std::string(3 << 20, 'z'));
  s.set_handler([&](const RecordedRequest&) { return reply; });
  HttpRequest req = get(s.base_url());
  auto r = http_send(req, ReplyCap::unbounded_stream());
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->kind, HttpFailure::Builder);
  EXPECT_EQ(s.request_count(), 0u);

  size_t streamed = 0;
  req.on_body = [&](std::string_view piece) {
    streamed += piece.size();
    return true;
  };
  r = http_send(req, ReplyCap::unbounded_stream());
  ASSERT_TRUE(r.ok()) << r.error->text;
  EXPECT_EQ(streamed, size_t{3} << 20);
}

TEST(HttpSend, ErrorBodiesAreCutNotRefused) {
  HttpStandIn s;
  // "错" is three bytes: the cut at 4 KiB falls inside one.
  std::string text;
  while (text.size() < (4u << 20)) text += "错误 ";
  StandInReply reply = StandInReply::text(400, text);
  s.set_handler([&](const RecordedRequest&) { return reply; });
  HttpRequest req = get(s.base_url());
  req.max_error_body_bytes = 4096;
  const ReplyCap cap = ReplyCap::at_most(1024);  // for error replies the cut takes its place
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "with length");
    reply.chunked = chunked;
    auto r = http_send(req, cap);
    ASSERT_TRUE(r.ok()) << r.error->text;
    EXPECT_EQ(r.response->status, 400);
    EXPECT_TRUE(r.response->body_truncated);
    EXPECT_EQ(r.response->body, text.substr(0, 4096));
    const std::string shown = http_error_body_text(*r.response);
    EXPECT_TRUE(shown.ends_with("错误 …")) << shown.substr(shown.size() - 16);
    EXPECT_EQ(shown.find("\xEF\xBF\xBD"), std::string::npos) << "no half character";
    EXPECT_LE(shown.size(), 4096u + 3);
  }

  // A short error body is whole, and a success is not cut at all.
  reply = StandInReply::text(500, "short");
  auto r = http_send(req, cap);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r.response->body_truncated);
  EXPECT_EQ(http_error_body_text(*r.response), "short");
  reply = StandInReply::text(200, std::string(8192, 'y'));
  r = http_send(req, ReplyCap::at_most(8192));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.response->body.size(), 8192u);
}

TEST(HttpSend, StreamsTheBodyIntoAFile) {
  HttpStandIn s;
  StandInReply reply;
  reply.body_pieces = {{"first ", 0ms}, {"second", 30ms}};
  s.set_handler([&](const RecordedRequest&) { return reply; });
  const auto dir = test::make_temp_dir("http-file");
  const auto path = dir / "body";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  HttpRequest req = get(s.base_url());
  req.body_fd = fd;
  size_t seen = 0;
  req.on_body = [&](std::string_view piece) {
    seen += piece.size();
    return true;
  };
  auto r = http_send(req, kAnyCap);
  ASSERT_TRUE(r.ok()) << r.error->cause;
  EXPECT_EQ(r.response->body, "") << "what goes to the file is not also held";
  EXPECT_EQ(seen, 12u);
  EXPECT_EQ(*read_file_bytes(path), "first second");

  // A write that fails ends the exchange with the system's text.
  FailingFileOps full(FailingFileOps::Step::write, ENOSPC);
  req.body_file_ops = &full;
  r = http_send(req, kAnyCap);
  ::close(fd);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->kind, HttpFailure::Write);
  EXPECT_EQ(r.error->text, "No space left on device (os error 28)");
  EXPECT_TRUE(r.response);
}

TEST(HttpSend, KeepsOnlyTheFinalReplysHead) {
  HttpStandIn s;
  StandInReply raw;
  raw.raw_response =
      "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
      "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Multi: 1\r\nx-multi: 2\r\n\r\nok";
  s.set_handler([&](const RecordedRequest&) { return raw; });
  auto r = http_send(get(s.base_url()), kAnyCap);
  ASSERT_TRUE(r.ok()) << r.error->cause;
  EXPECT_EQ(r.response->status, 200);
  EXPECT_EQ(r.response->body, "ok");
  EXPECT_FALSE(r.response->header("Link"));
  EXPECT_EQ(r.response->header("X-MULTI"), "1");
}

TEST(HttpSend, StreamsPiecesInOrderAfterTheHead) {
  HttpStandIn s;
  StandInReply reply;
  reply.status = 599;
  reply.chunked = true;
  reply.body_pieces = {{"one ", 0ms}, {"two ", 60ms}, {"three", 60ms}};
  s.set_handler([&](const RecordedRequest&) { return reply; });
  std::vector<std::string> events;
  HttpRequest req = get(s.base_url());
  req.on_head = [&](const HttpResponse& head) {
    events.push_back("head " + std::to_string(head.status));
    return true;
  };
  req.on_body = [&](std::string_view piece) {
    events.emplace_back(piece);
    return true;
  };
  auto r = http_send(req, kAnyCap);
  ASSERT_TRUE(r.ok()) << r.error->cause;
  EXPECT_EQ(r.response->status, 599);
  EXPECT_EQ(r.response->body, "") << "streamed pieces are not collected";
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0], "head 599");
  std::string joined;
  for (size_t i = 1; i < events.size(); ++i) joined += events[i];
  EXPECT_EQ(joined, "one two three");
  EXPECT_EQ(http_status_text(r.response->status), "599 <unknown status code>");

  // Stopping from either callback ends the exchange as a body failure.
  req.on_body = [](std::string_view) { return false; };
  r = http_send(req, kAnyCap);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->kind, HttpFailure::Body);
  EXPECT_EQ(r.error->cause, "aborted by caller");
  req.on_head = [](const HttpResponse&) { return false; };
  r = http_send(req, kAnyCap);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->kind, HttpFailure::Body);
  ASSERT_TRUE(r.response);
  EXPECT_EQ(r.response->status, 599);
}

TEST(HttpSend, ManyThreadsAtOnce) {
  HttpStandIn s;
  s.set_handler([](const RecordedRequest& r) { return StandInReply::text(200, r.target); });
  std::vector<std::thread> threads;
  std::vector<std::string> got(16);
  for (size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&, i] {
      auto r = http_send(get(s.base_url() + "/" + std::to_string(i)), kAnyCap);
      got[i] = r.ok() ? r.response->body : "failed: " + r.error->cause;
    });
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(got[i], std::string("/").append(std::to_string(i)));
}

TEST(HttpSend, UserinfoNeverReachesTheErrorText) {
  const uint16_t closed = test::unused_loopback_port();
  auto r =
      http_send(get("http://user:hunter2@127.0.0.1:" + std::to_string(closed) + "/x"), kAnyCap);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->text, "error sending request for url (http://***@127.0.0.1:" +
                               std::to_string(closed) + "/x)");
}

TEST(HttpText, ReasonPhrasesAndStatusText) {
  const std::pair<int, const char*> cases[] = {
      {200, "OK"},
      {401, "Unauthorized"},
      {404, "Not Found"},
      {429, "Too Many Requests"},
      {500, "Internal Server Error"},
      {503, "Service Unavailable"},
      {599, "<unknown status code>"},
      {299, "<unknown status code>"},
      {0, "<unknown status code>"},
  };
  for (const auto& [code, phrase] : cases) EXPECT_EQ(http_reason_phrase(code), phrase) << code;
  EXPECT_EQ(http_status_text(404), "404 Not Found");
  EXPECT_EQ(http_status_text(401), "401 Unauthorized");
  EXPECT_EQ(http_decode_error("bad json").text, "error decoding response body");
  EXPECT_EQ(http_decode_error().kind, HttpFailure::Decode);
}

TEST(HttpText, DisplayUrlAndMasking) {
  const std::pair<const char*, const char*> display[] = {
      {"http://127.0.0.1:1", "http://127.0.0.1:1/"},
      {"HTTP://Example.COM", "http://example.com/"},
      {"http://h:80/a", "http://h/a"},
      {"https://h:443", "https://h/"},
      {"https://h:80", "https://h:80/"},
      {"http://h:8080?q=1", "http://h:8080/?q=1"},
      {"http://u:p@h/", "http://***@h/"},
      {"http://h/a b", "http://h/a%20b"},
      {"  http://h/x  ", "http://h/x"},
      {"http://[::1]:8080", "http://[::1]:8080/"},
      {"http://h/v1?k=1/models", "http://h/v1?k=1/models"},
  };
  for (const auto& [in, out] : display) EXPECT_EQ(http_display_url(in), out) << in;
  const std::pair<const char*, const char*> masked[] = {
      {"https://user:pw@api.test/v1", "https://***@api.test/v1"},
      {"https://key@api.test", "https://***@api.test"},
      {"https://api.test/a@b", "https://api.test/a@b"},
      {"not a url", "not a url"},
      {"http://a:b@c@h/?x=@", "http://***@h/?x=@"},
  };
  for (const auto& [in, out] : masked) EXPECT_EQ(mask_url_userinfo(in), out) << in;
}

}  // namespace
}  // namespace tarnwick
