#include <gtest/gtest.h>

#include <netdb.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "gateway/gateway_server.h"
#include "gateway/gateway_state.h"
#include "gateway/upstream_client.h"
#include "gateway_fixture.h"
#include "gateway_test_util.h"
#include "support/http_standin.h"

namespace tarnwick {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace http = boost::beast::http;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using test::HttpStandIn;
using test::parse_reply;
using test::raw_exchange;
using test::RecordedRequest;
using test::StandInReply;

// A test CA and a certificate for 127.0.0.1 signed by it, made by the openssl
// program in a fresh folder.
struct TestCertificates {
  fs::path dir, ca, cert, key;
  bool ok = false;
  explicit TestCertificates(const std::string& name = "localhost") {
    dir = test::make_temp_dir("tls");
    ca = dir / "ca.pem";
    cert = dir / "server.pem";
    key = dir / "server.key";
    std::string d = dir.string();
    std::string script =
        "cd '" + d +
        "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
        " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Tarnwick Test CA' &&"
        " openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
        " -keyout server.key -out server.csr -subj '/CN=127.0.0.1' &&"
        " printf 'subjectAltName=IP:127.0.0.1,DNS:" +
        name +
        "\\nbasicConstraints=CA:FALSE\\n' > "
        "ext.cnf &&"
        " openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
        " -out server.pem -days 2 -extfile ext.cnf";
    ok = std::system(("(" + script + ") >/dev/null 2>&1").c_str()) == 0;
  }
};

// HTTPS on 127.0.0.1: answers every request 200 with "tls " and the target,
// and records the Authorization header that came with it.
class TlsStandIn {
 public:
  explicit TlsStandIn(const TestCertificates& c) : ctx_(ssl::context::tls_server) {
    ctx_.use_certificate_chain_file(c.cert.string());
    ctx_.use_private_key_file(c.key.string(), ssl::context::pem);
    acceptor_.open(tcp::v4());
    acceptor_.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { serve(); });
  }
  // Blocking calls are woken by shutting their sockets down; closing alone
  // would leave accept() and read() waiting (the gateway keeps its
  // connections open for reuse).
  ~TlsStandIn() {
    stopping_ = true;
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    {
      std::lock_guard lock(mu_);
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : conns_) t.join();
  }
  std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::string named_url(const std::string& name) const {
    return "https://" + name + ":" + std::to_string(port_);
  }
  std::vector<std::string> authorizations() {
    std::lock_guard lock(mu_);
    return auth_;
  }

 private:
  void serve() {
    while (!stopping_) {
      tcp::socket s(io_);
      boost::system::error_code ec;
      acceptor_.accept(s, ec);
      if (ec) return;
      {
        std::lock_guard lock(mu_);
        open_.push_back(s.native_handle());
      }
      conns_.emplace_back([this, s = std::move(s)]() mutable {
        ssl::stream<tcp::socket> tls(std::move(s), ctx_);
        // Out of the list before the socket closes, so that the destructor
        // never shuts down a descriptor number that was given out again.
        struct Forget {
          TlsStandIn* self;
          int fd;
          ~Forget() {
            std::lock_guard lock(self->mu_);
            std::erase(self->open_, fd);
          }
        } forget{this, tls.next_layer().native_handle()};
        boost::system::error_code hec;
        tls.handshake(ssl::stream_base::server, hec);
        if (hec) return;
        boost::beast::flat_buffer buf;
        for (;;) {
          http::request<http::string_body> req;
          boost::system::error_code rec;
          http::read(tls, buf, req, rec);
          if (rec) return;
          {
            std::lock_guard lock(mu_);
            auto it = req.find(http::field::authorization);
            auth_.push_back(it == req.end() ? "" : std::string(it->value()));
          }
          http::response<http::string_body> res(http::status::ok, 11);
          res.body() = "tls " + std::string(req.target());
          res.prepare_payload();
          res.keep_alive(req.keep_alive());
          http::write(tls, res, rec);
          if (rec || !req.keep_alive()) return;
        }
      });
    }
  }

  asio::io_context io_;
  ssl::context ctx_;
  tcp::acceptor acceptor_{io_};
  uint16_t port_ = 0;
  std::thread thread_;
  std::vector<std::thread> conns_;
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::vector<std::string> auth_;
  std::vector<int> open_;
};

class UpstreamTest : public test::GatewayOnStandIn {
 protected:
  std::string request(const std::string& target, const std::string& extra = "") {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
           "\r\nConnection: close\r\n" + extra + "\r\n";
  }
};

// This machine's own name when it stands for 127.0.0.1 (as /etc/hosts
// usually has it): a name curl looks up on its resolver thread, unlike
// "localhost", which it answers itself.
std::string loopback_host_name() {
  char name[256] = {0};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* res = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &res) != 0 || !res) return "localhost";
  bool loopback = true;
  for (addrinfo* a = res; a; a = a->ai_next)
    if (reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr != htonl(INADDR_LOOPBACK))
      loopback = false;
  ::freeaddrinfo(res);
  return loopback ? std::string(name) : "localhost";
}

TEST_F(UpstreamTest, HttpsUpstreamTrustedThroughAGivenCaFile) {
  const std::string name = loopback_host_name();
  TestCertificates certs(name);
  if (!certs.ok) GTEST_SKIP() << "the openssl program could not make test certificates";
  TlsStandIn tls(certs);

  // Not trusted by the system's store: the exchange fails before a head.
  test::StderrCapture err;
  start(tls.base_url() + "/v1");
  auto refused = parse_reply(raw_exchange(port_, request("/models")));
  EXPECT_EQ(refused.status, 502);
  EXPECT_TRUE(refused.body.starts_with("gateway error: ")) << refused.body;
  EXPECT_FALSE(err.lines_starting("[gateway] upstream error: ", 1).empty());
  stop_local_gateway(*state_);

  state_->client().set_ca_file(certs.ca.string());
  start(tls.base_url() + "/v1");
  for (int i = 0; i < 3; ++i) {
    auto reply = parse_reply(raw_exchange(port_, request("/models?n=" + std::to_string(i))));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "tls /v1/models?n=" + std::to_string(i));
  }
  auto auth = tls.authorizations();
  ASSERT_EQ(auth.size(), 3u);
  EXPECT_EQ(auth.back(), "Bearer sk-stored");

  stop_local_gateway(*state_);
  start(tls.named_url(name));
  auto named = parse_reply(raw_exchange(port_, request("/by-name")));
  EXPECT_EQ(named.status, 200);
  EXPECT_EQ(named.body, "tls /by-name");
}

// A redirect from the plain upstream to an https one continues there, without
// the credentials meant for the first origin.
TEST_F(UpstreamTest, RedirectToHttpsContinuesWithoutCredentials) {
  TestCertificates certs;
  if (!certs.ok) GTEST_SKIP() << "the openssl program could not make test certificates";
  TlsStandIn tls(certs);
  HttpStandIn up;
  up.set_handler([&](const RecordedRequest& r) {
    return StandInReply::redirect(307, tls.base_url() + "/moved" + r.target);
  });
  state_->client().set_ca_file(certs.ca.string());
  start(up.base_url());
  auto reply = parse_reply(raw_exchange(port_, request("/x", "Cookie: c=1\r\n")));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "tls /moved/x");
  EXPECT_EQ(tls.authorizations(), std::vector<std::string>{""});
  EXPECT_EQ(up.requests().at(0).header("authorization").value_or(""), "Bearer sk-stored");
}

TEST_F(UpstreamTest, ProxyFromTheEnvironmentIsUsed) {
  HttpStandIn proxy;
  proxy.set_handler([](const RecordedRequest& r) { return StandInReply::text(200, r.target); });
  ::setenv("http_proxy", proxy.base_url().c_str(), 1);
  std::string upstream = "http://127.0.0.1:" + std::to_string(test::unused_loopback_port());
  start(upstream + "/v1");
  auto reply = parse_reply(raw_exchange(port_, request("/models")));
  ::unsetenv("http_proxy");
  EXPECT_EQ(reply.status, 200);
  // A proxy is asked for the whole URL.
  EXPECT_EQ(reply.body, upstream + "/v1/models");
  EXPECT_EQ(proxy.requests().at(0).header("authorization").value_or(""), "Bearer sk-stored");
}

// An upstream that closes a kept-alive connection just as the next request
// arrives: the request goes again on a new connection, and the caller sees
// only the answer.
TEST_F(UpstreamTest, RequestOnAConnectionTheUpstreamJustClosedIsSentAgain) {
  int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::listen(lfd, 8);
  ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
  uint16_t up_port = ntohs(a.sin_port);
  auto read_head = [](int fd) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) break;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    return head;
  };
  std::atomic<int> connections{0};
  std::thread server([&] {
    // First connection: one answer kept alive, then the next request is read
    // and the connection closed without a word.
    int c1 = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    ++connections;
    read_head(c1);
    test::send_all(c1, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\none");
    read_head(c1);
    ::close(c1);
    int c2 = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    ++connections;
    read_head(c2);
    test::send_all(c2, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\ntwo");
    ::close(c2);
  });
  start("http://127.0.0.1:" + std::to_string(up_port));
  // Both requests on one caller connection, so that they share a loop and
  // with it the pooled upstream connection.
  int fd = test::connect_loopback(port_);
  std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  test::send_all(fd, "GET /1 HTTP/1.1\r\n" + host + "\r\n");
  std::string first;
  while (first.find("one") == std::string::npos) {
    char buf[512];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    first.append(buf, static_cast<size_t>(n));
  }
  EXPECT_TRUE(first.starts_with("HTTP/1.1 200")) << first;
  test::send_all(fd, "GET /2 HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
  auto second = parse_reply(test::read_until_close(fd, std::chrono::seconds(10)));
  ::close(fd);
  server.join();
  ::close(lfd);
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(second.body, "two");
  EXPECT_EQ(connections.load(), 2);
}

// A stop while exchanges are still waiting for the upstream closes the callers'
// connections without an answer; the waiting exchanges are dropped, and the
// next start serves again on the same loops.
TEST_F(UpstreamTest, StopDropsExchangesInFlight) {
  HttpStandIn slow;
  slow.set_handler([](const RecordedRequest& r) {
    StandInReply s = StandInReply::text(200, r.target);
    // Only the stop ends the slow exchanges: none is answered before it.
    if (r.target == "/slow") s.stall_before_head = StandInReply::kNever;
    return s;
  });
  start(slow.base_url());
  std::vector<std::thread> callers;
  std::vector<std::string> raw(20);
  for (size_t i = 0; i < raw.size(); ++i)
    callers.emplace_back([&, i] { raw[i] = raw_exchange(port_, request("/slow")); });
  ASSERT_TRUE(slow.wait_for_requests(raw.size(), std::chrono::seconds(10)));
  stop_local_gateway(*state_);
  for (auto& t : callers) t.join();
  for (const auto& r : raw) EXPECT_EQ(r, "");

  start(slow.base_url());
  auto reply = parse_reply(raw_exchange(port_, request("/fast")));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "/fast");
}

}  // namespace
}  // namespace tarnwick
