/*
 * Calls the forwarding rules directly, with no gateway running. Three of them build the upstream
 * request: the caller's target becomes a text, that text is placed under the path prefix, and the
 * headers are filtered before the key goes on. The others mask query values and match the Host
 * header. The tests share no state.
 */
#include <gtest/gtest.h>

#include "gateway/gateway_forward.h"

namespace tarnwick {
namespace {

TEST(ForwardRules, TargetFormsBecomeTheTargetText) {
  struct Case {
    const char* target;
    const char* text;
  };
  const Case cases[] = {
      {"/v1/models?limit=5", "/v1/models?limit=5"},
      {"https://up.example:8443/v1/chat?x=1", "/v1/chat?x=1"},
      {"http://up.example", "/"},
      {"http://up.example?x=1", "?x=1"},
      {"up.example:443", ""},  // authority form
      {"*", "*"},
      {"/x//y/../z", "/x//y/../z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(gateway_target_text(c.target), c.text);
  }
}

TEST(ForwardRules, UpstreamPathUnderThePrefix) {
  struct Case {
    const char* prefix;
    const char* text;
    const char* path;
  };
  // The prefix is added unless the text already begins with its characters, so "/apis/list" passes
  // unchanged under "/api". An absolute URL loses its origin first.
  const Case cases[] = {
      {"/api", "/chat/completions", "/api/chat/completions"},
      {"/api", "/api/models", "/api/models"},
      {"/api", "/apis/list", "/apis/list"},
      {"/api", "/", "/api/"},
      {"/api", "/models?limit=5", "/api/models?limit=5"},
      {"/api", "", "/api/"},
      {"/api", "*", "/api/*"},
      {"", "/x//y?z=1", "/x//y?z=1"},
      {"", "", ""},
      {"/api", "https://other.example/v1/m?q=2", "/api/v1/m?q=2"},
      {"", "http://other.example", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.prefix) + " + " + c.text);
    EXPECT_EQ(gateway_upstream_path(c.prefix, c.text), c.path);
  }
}

TEST(ForwardRules, HeaderFilter) {
  HeaderList in = {
      {"Host", "127.0.0.1:7899"},
      {"Authorization", "Bearer caller-own"},
      {"X-Dup", "a"},
      {"Accept", "application/json"},
      {"x-dup", "b"},
      {"X-Utf8", "caf\xc3\xa9"},
      {"X-Tab", "a\tb"},
      {"X-Ctl", std::string("a\x01", 2)},
      {"AUTHORIZATION", "Basic zzz"},
      {"X-Empty", ""},
      // Read as Transfer-Encoding by a server that folds "_" into "-".
      {"Transfer_Encoding", "chunked"},
      {"x_api_key", "k"},
  };
  // A value with a control character other than tab, or a byte from 0x80 up, costs its header; the
  // caller's own Authorization gives way to the key's.
  HeaderList out = gateway_outgoing_headers(in, "sk-1");
  HeaderList want = {
      {"X-Dup", "b"},  // last value, at the place of the first
      {"Accept", "application/json"},
      {"X-Tab", "a\tb"},
      {"X-Empty", ""},
      {"authorization", "Bearer sk-1"},
  };
  EXPECT_EQ(out, want);
}

TEST(ForwardRules, BearerValueFromTheKey) {
  auto auth = [](std::string key) -> std::optional<std::string> {
    for (auto& [k, v] : gateway_outgoing_headers({}, key))
      if (k == "authorization") return v;
    // No value means the header was left out whole: a line break in the key would otherwise begin
    // a second header line.
    return std::nullopt;
  };
  EXPECT_EQ(auth(""), "Bearer ");
  EXPECT_EQ(auth("k\xc3\xa9y"), "Bearer k\xc3\xa9y");  // bytes from 0x80 up pass
  EXPECT_EQ(auth("a\tb"), "Bearer a\tb");
  EXPECT_EQ(auth("sk\nInjected: 1"), std::nullopt);
  EXPECT_EQ(auth("sk\r"), std::nullopt);
  EXPECT_EQ(auth("sk\x7f"), std::nullopt);
}

TEST(ForwardRules, DiagnosticPathHidesQueryValues) {
  EXPECT_EQ(mask_query_values("/v1/models"), "/v1/models");
  EXPECT_EQ(mask_query_values("/m?key=sk-secret&limit=5"), "/m?key=***&limit=***");
  // A part without "=" is masked whole, as it may itself be a key.
  EXPECT_EQ(mask_query_values("/m?sk-bare&empty=&"), "/m?***&empty=&");
}

TEST(ForwardRules, OnlyLoopbackHostsOfThisPort) {
  // The name matches whole, in any case, and the port must be present.
  EXPECT_TRUE(gateway_host_allowed("127.0.0.1:7899", 7899));
  EXPECT_TRUE(gateway_host_allowed("localhost:7899", 7899));
  EXPECT_TRUE(gateway_host_allowed("LocalHost:7899", 7899));
  EXPECT_FALSE(gateway_host_allowed("127.0.0.1:7898", 7899));
  EXPECT_FALSE(gateway_host_allowed("127.0.0.1", 7899));
  EXPECT_FALSE(gateway_host_allowed("evil.example:7899", 7899));
  EXPECT_FALSE(gateway_host_allowed("localhost.evil.example:7899", 7899));
  EXPECT_FALSE(gateway_host_allowed("", 7899));
}

}  // namespace
}  // namespace tarnwick
