#include "tools/versions.h"

#include <gtest/gtest.h>

#include "common/http.h"
#include "support/http_standin.h"
#include "tools/tool_fixture.h"

namespace tarnwick {
namespace {

using namespace test;
using std::chrono::milliseconds;

TEST(Versions, ExtractVersion) {
  // A null second member means no version may be found. Four-part input is cut to its first three
  // numbers, while two parts alone are not enough.
  const std::pair<const char*, const char*> cases[] = {
      {"claude 2.1.3 (Claude Code)", "2.1.3"},
      {"v22.11.0", "22.11.0"},
      {"V1.0.0", "1.0.0"},
      {"1.2.3.4", "1.2.3"},
      {"build 2025-1-15", "2025-1-15"},
      {"2025.01.15", "2025.01.15"},  // the first expression wins
      {"tool 1.2 released 2024.3.9", "2024.3.9"},
      {"١.٢.٣", "١.٢.٣"},  // Arabic-Indic digits are decimal digits
      {"1.2", nullptr},
      {"", nullptr},
      {"no digits here", nullptr},
      {"\xff\xfe 3.4.5", "3.4.5"},  // ill-formed bytes do not hide the version
  };
  for (const auto& [in, want] : cases) {
    auto v = extract_version(in);
    if (want) {
      ASSERT_TRUE(v.has_value()) << in;
      EXPECT_EQ(*v, want) << in;
    } else {
      EXPECT_FALSE(v.has_value()) << in << " -> " << v.value_or("");
    }
  }
}

TEST(Versions, ParseAndCompare) {
  // Dots and hyphens both separate pieces, and a piece that is not wholly a number is dropped:
  // "beta" vanishes but the 4 after it stays, and "rc1" yields nothing.
  EXPECT_EQ(parse_version_numbers("1.2.3-beta.4"), (std::vector<uint64_t>{1, 2, 3, 4}));
  EXPECT_EQ(parse_version_numbers("2.0.0-rc1"), (std::vector<uint64_t>{2, 0, 0}));
  // Three odd pieces at once: the empty one is skipped, 2^64 is dropped because it overflows
  // uint64_t, and "+5" parses as 5. The next check shows that 2^64 - 1 still fits.
  EXPECT_EQ(parse_version_numbers("1..18446744073709551616.+5"), (std::vector<uint64_t>{1, 5}));
  EXPECT_EQ(parse_version_numbers("18446744073709551615"),
            (std::vector<uint64_t>{18446744073709551615ull}));
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  // Missing trailing numbers count as zero, so "1.2" equals "1.2.0". A pre-release number is just
  // one more number: {1,2,3,2} against {1,2,3} compares 2 with 0 and ranks higher.
  for (const auto& c :
       {Case{"1.10.0", "1.9.9", 1}, Case{"1.2", "1.2.0", 0}, Case{"1.2.3", "1.2.3.1", -1},
        Case{"1.2.3-beta.2", "1.2.3", 1}, Case{"", "", 0}, Case{"0.9", "1", -1}}) {
    const int r = compare_versions(c.a, c.b);
    // Reduces the result to -1, 0 or 1, so only its sign matters and not its magnitude.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
  }
}

ProcessResult finished(int code, std::string out, std::string err) {
  ProcessResult r;
  r.exit_code = code;
  r.out = std::move(out);
  r.err = std::move(err);
  return r;
}

TEST(Versions, VersionFromOutput) {
  EXPECT_EQ(*version_from_output("codex", finished(0, "codex-cli 0.5.1\n", "")), "0.5.1");
  EXPECT_EQ(*version_from_output("codex", finished(0, "", "  v3.2.1\n")), "3.2.1");
  // After a non-zero exit, a version on stderr is still accepted, whereas the exit 1 case below,
  // with "1.2.3" on stdout only, reports the exit code.
  EXPECT_EQ(*version_from_output("codex", finished(1, "", "v3.2.1")), "3.2.1");
  // The message joins stdout and stderr with one space after dropping the newline, so an empty
  // stderr leaves a trailing space.
  EXPECT_EQ(version_from_output("codex", finished(0, "1.2\n", "")).error(), "无法解析版本号: 1.2 ");
  EXPECT_EQ(version_from_output("codex", finished(0, "1.2", "warn")).error(),
            "无法解析版本号: 1.2 warn");
  EXPECT_EQ(version_from_output("codex", finished(1, "1.2.3", "")).error(),
            "codex --version 退出码: exit code: 1");
  EXPECT_EQ(version_from_output("codex", finished(2, "", "boom")).error(),
            "codex --version 退出码: exit code: 2");
  // Negative codes are shown as their unsigned 32-bit pattern in hex: 4294967296 - 1073741515 =
  // 3221225781, which is 0xc0000135.
  EXPECT_EQ(version_from_output("x", finished(-1073741515, "", "")).error(),
            "x --version 退出码: exit code: 0xc0000135");
  ProcessResult killed;
  killed.term_signal = 9;
  EXPECT_EQ(version_from_output("x", killed).error(), "x --version 退出码: signal: 9 (SIGKILL)");
}

TEST(Versions, LocalVersionRunsTheToolFoundOnPath) {
  ToolEnv te;
  te.tool("claude", "printf 'claude 2.1.3 (Claude Code)\\n'\n");
  // Exits with 3 and prints only its arguments to stderr; no version can be extracted there, so
  // the exit code becomes the error.
  te.tool("gemini", "echo \"args:$*\" >&2\nexit 3\n");
  EXPECT_EQ(*get_tool_local_version("claude-code", te.env), "2.1.3");
  EXPECT_EQ(get_tool_local_version("gemini-cli", te.env).error(),
            "gemini --version 退出码: exit code: 3");
  // No codex script was created, so launching it fails before there is any exit code to report.
  EXPECT_EQ(get_tool_local_version("codex", te.env).error(),
            "无法执行 codex --version: No such file or directory (os error 2)");
  EXPECT_EQ(get_tool_local_version("claude-desktop", te.env).error(), "unknown tool");
  // Ids must match exactly; the trailing space is not trimmed.
  EXPECT_EQ(get_tool_local_version("codex ", te.env).error(), "unknown tool");
}

// The registry fetch against a scripted loopback server.
struct Registry {
  HttpStandIn http;
  MapEnv env;
};

TEST(Versions, RegistryFetch) {
  Registry reg;
  reg.http.set_handler([](const RecordedRequest& r) {
    if (r.target == "/@openai/codex/latest")
      return StandInReply::json(200, R"({"version":"1.3.0"})");
    // A version that is a JSON number gives the same error as a missing field, since only a string
    // is accepted.
    if (r.target == "/opencode-ai/latest") return StandInReply::json(200, R"({"version":13})");
    if (r.target == "/openclaw/latest") return StandInReply::json(200, R"({"name":"openclaw"})");
    if (r.target == "/hermes-agent/latest") return StandInReply::json(200, R"({"version":)");
    return StandInReply::json(404, R"({"error":"Not found"})");
  });
  const std::string base = reg.http.base_url();
  // The base ends in a slash here and not in the calls below; both must produce a single slash
  // before the package path.
  EXPECT_EQ(*fetch_npm_latest_version("codex", base + "/", milliseconds(8000), reg.env), "1.3.0");
  EXPECT_EQ(fetch_npm_latest_version("opencode", base, milliseconds(8000), reg.env).error(),
            "响应中无 version 字段");
  EXPECT_EQ(fetch_npm_latest_version("openclaw", base, milliseconds(8000), reg.env).error(),
            "响应中无 version 字段");
  EXPECT_EQ(fetch_npm_latest_version("hermes-agent", base, milliseconds(8000), reg.env).error(),
            "解析响应失败: error decoding response body");
  EXPECT_EQ(fetch_npm_latest_version("gemini-cli", base, milliseconds(8000), reg.env).error(),
            "npm registry 返回 404 Not Found");
  EXPECT_EQ(fetch_npm_latest_version("claude-desktop", base, milliseconds(8000), reg.env).error(),
            "unknown tool");
  const auto reqs = reg.http.requests();
  // Stops the test before front() could be called on an empty list.
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs.front().method, "GET");
  EXPECT_EQ(reqs.front().target, "/@openai/codex/latest");  // no "//", no percent-encoding

  // The base comes from npm's own setting when none is given.
  reg.env.set("npm_config_registry", base + "/");
  EXPECT_EQ(*fetch_npm_latest_version("codex", std::nullopt, milliseconds(8000), reg.env), "1.3.0");
}

TEST(Versions, RegistryTransportFailures) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(unused_loopback_port());
  auto r = fetch_npm_latest_version("codex", closed, milliseconds(8000), MapEnv{});
  EXPECT_EQ(r.error(), "请求 npm registry 失败: error sending request for url (" + closed +
                           "/@openai/codex/latest)");

  // An unsupported scheme fails while the request is being built, so the message carries no URL,
  // unlike the refused connection above.
  EXPECT_EQ(
      fetch_npm_latest_version("codex", "ftp://127.0.0.1", milliseconds(8000), MapEnv{}).error(),
      "请求 npm registry 失败: builder error");

  HttpStandIn stall;
  stall.set_handler([](const RecordedRequest&) {
    StandInReply s = StandInReply::json(200, R"({"version":"1.0.0"})");
    // The reply head never arrives, so the call can end only through its own 300 ms timeout, kept
    // short for that reason.
    s.stall_before_head = StandInReply::kNever;
    return s;
  });
  r = fetch_npm_latest_version("codex", stall.base_url(), milliseconds(300), MapEnv{});
  ASSERT_FALSE(r.ok());
  // rfind with position 0 is a prefix test: it matches only at the start, leaving the rest of the
  // message free.
  EXPECT_EQ(r.error().rfind("请求 npm registry 失败: error sending request for url (", 0), 0u)
      << r.error();

  HttpStandIn cut;
  cut.set_handler([](const RecordedRequest&) {
    StandInReply s;
    // Promises 100 bytes but sends 11 before closing. The failure is therefore reported as a body
    // error, not as the decoding error that complete but malformed JSON gives.
    s.headers = {{"Content-Length", "100"}};
    s.body_pieces = {{R"({"version":)", milliseconds(0)}};
    s.close_mid_body = true;
    return s;
  });
  r = fetch_npm_latest_version("codex", cut.base_url(), milliseconds(8000), MapEnv{});
  EXPECT_EQ(r.error(), "解析响应失败: request or response body error");
}

TEST(Versions, ARegistryReplyPastItsCapIsRefused) {
  HttpStandIn reg;
  const std::string head = R"({"version":"1.0.0")";
  for (bool chunked : {false, true}) {
    // Padding brings head to exactly kNpmLatestMaxBytes and the closing brace adds one more byte.
    // Spaces are legal there, so the JSON stays valid and only its size can cause the refusal.
    StandInReply reply =
        StandInReply::json(200, head + std::string(kNpmLatestMaxBytes - head.size(), ' ') + "}");
    // A chunked reply declares no total length up front, so the cap has to hold while the body is
    // being read as well.
    reply.chunked = chunked;
    // The handler borrows reply by reference, so the fetch has to finish within this iteration.
    reg.set_handler([&](const RecordedRequest&) { return reply; });
    EXPECT_EQ(
        fetch_npm_latest_version("codex", reg.base_url(), milliseconds(8000), MapEnv{}).error(),
        "解析响应失败: 响应过大 (超过 4 MiB)")
        << chunked;
  }
}

TEST(Versions, CheckToolUpgrade) {
  HttpStandIn http;
  http.set_handler([](const RecordedRequest& r) {
    if (r.target == "/@openai/codex/latest")
      return StandInReply::json(200, R"({"version":"1.3.0"})");
    return StandInReply::json(404, "{}");
  });
  ToolEnv te;
  te.tool("codex", "echo 'codex-cli 1.2.0'\n");
  te.tool("gemini", "echo 'gemini 9.9.9'\n");
  const auto base = http.base_url();
  // The array holds the installed version, the latest version and whether an upgrade is available.
  EXPECT_EQ(check_tool_upgrade("codex", base, milliseconds(8000), te.env).dump(),
            R"(["1.2.0","1.3.0",true])");
  // Comparing as text would put "1.10.0" before "1.3.0" and wrongly offer an upgrade; as numbers,
  // 10 beats 3.
  te.tool("codex", "echo 'codex-cli 1.10.0'\n");  // newer than the registry's, numerically
  EXPECT_EQ(check_tool_upgrade("codex", base, milliseconds(8000), te.env).dump(),
            R"(["1.10.0","1.3.0",false])");
  // A failed lookup becomes an empty string instead of an error, and the flag stays false unless
  // both versions are known.
  EXPECT_EQ(check_tool_upgrade("gemini-cli", base, milliseconds(8000), te.env).dump(),
            R"(["9.9.9","",false])");
  EXPECT_EQ(check_tool_upgrade("claude-desktop", base, milliseconds(8000), te.env).dump(),
            R"(["","",false])");
  // With the script gone the local version is empty, yet the registry is still asked and its
  // answer returned.
  std::filesystem::remove(te.bin / "codex");
  EXPECT_EQ(check_tool_upgrade("codex", base, milliseconds(8000), te.env).dump(),
            R"(["","1.3.0",false])");
}

}  // namespace
}  // namespace tarnwick
