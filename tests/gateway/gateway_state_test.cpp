/*
 * Exercises the gateway's state object and URL helpers without starting a server. URLs are split
 * and rebuilt by plain calls; the later tests each make a fresh state and check what threads and
 * successive servers rely on: the upstream is read as one snapshot, and a generation number
 * decides who may clear the running flag.
 */
#include "gateway/gateway_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tarnwick {
namespace {

TEST(SplitUpstreamUrl, CutsOriginAndPrefix) {
  struct Case {
    const char* url;
    const char* origin;
    const char* prefix;
  };
  // The query is cut first, so the slash in "key=abc/def" plays no part, then one trailing slash
  // goes: "/api//" leaves "/api/". Without a scheme the whole text is the origin, its slash kept.
  const Case cases[] = {
      {"https://api.example.com:8443/api/", "https://api.example.com:8443", "/api"},
      {"https://api.example.com", "https://api.example.com", ""},
      {"https://api.example.com/", "https://api.example.com", ""},
      {"https://h/v1?key=abc/def", "https://h", "/v1"},
      {"https://h?x=/y", "https://h", ""},
      {"https://h/api//", "https://h", "/api/"},
      {"api.example.com/v1/", "api.example.com/v1/", ""},
      {"http://h/a#frag/", "http://h", "/a#frag"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    UpstreamSplit s = split_upstream_url(c.url);
    EXPECT_EQ(s.origin, c.origin);
    EXPECT_EQ(s.prefix, c.prefix);
  }
}

// The upstream's prefix stays in the local address; only the origin is replaced.
TEST(GatewayUrls, LocalAddressesCarryPortAndPrefix) {
  EXPECT_EQ(build_gateway_url("https://x.example/proxy/api", 8080),
            "http://127.0.0.1:8080/proxy/api");
  EXPECT_EQ(build_gateway_url("https://x.example", 8080), "http://127.0.0.1:8080");
  EXPECT_EQ(gateway_local_url(7899), "http://127.0.0.1:7899");
  EXPECT_EQ(gateway_local_url(0), "http://127.0.0.1:0");
  EXPECT_EQ(gateway_local_url(65535), "http://127.0.0.1:65535");
}

TEST(GatewayState, StartsIdleOnDefaultPort) {
  auto s = new_gateway_state();
  EXPECT_FALSE(s->running());
  EXPECT_EQ(s->port(), 7899);
  EXPECT_EQ(s->upstream_origin(), "");
  EXPECT_EQ(s->upstream_path_prefix(), "");
  EXPECT_EQ(s->api_key(), "");
  EXPECT_EQ(s->app_data_dir(), "");
  EXPECT_EQ(s->server_handle(), nullptr);
}

// A request must never pair one provider's key with another provider's origin,
// however the upstream is being replaced while it reads.
TEST(GatewayState, UpstreamSnapshotNeverMixesTwoConfigurations) {
  auto s = new_gateway_state();
  // Set before the threads start, or a reader could meet the empty initial values and count them
  // as a mix.
  s->set_upstream("https://a.example", "/a", "key-a");
  std::atomic<bool> stop{false};
  std::atomic<int> mixed{0};
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) {
      if (i % 2)
        s->set_upstream("https://a.example", "/a", "key-a");
      else
        s->set_upstream("https://b.example", "/b", "key-b");
    }
    stop = true;
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!stop) {
        UpstreamSnapshot u = s->upstream();
        bool a = u.origin == "https://a.example" && u.prefix == "/a" && u.api_key == "key-a";
        bool b = u.origin == "https://b.example" && u.prefix == "/b" && u.api_key == "key-b";
        // All three fields must agree: origin a with key-b matches neither set.
        if (!a && !b) ++mixed;
      }
    });
  }
  writer.join();
  for (auto& t : readers) t.join();
  EXPECT_EQ(mixed.load(), 0);
}

TEST(GatewayState, OnlyTheCurrentGenerationClearsRunning) {
  auto s = new_gateway_state();
  // Each start yields a new generation, which its server must present to clear the flag; the first
  // one is stale once the second start has happened.
  uint64_t first = s->set_running(true);
  s->set_running(false);
  uint64_t second = s->set_running(true);
  EXPECT_NE(first, second);
  EXPECT_FALSE(s->clear_running_if(first));  // an old server ending late
  EXPECT_TRUE(s->running());
  EXPECT_TRUE(s->clear_running_if(second));
  EXPECT_FALSE(s->running());
}

}  // namespace
}  // namespace tarnwick
