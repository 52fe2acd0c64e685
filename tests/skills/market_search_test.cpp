// The market search against a loopback stand-in of the search service.
#include "skills/market_search.h"

#include <gtest/gtest.h>

#include "support/http_standin.h"

namespace tarnwick {
namespace {

using test::HttpStandIn;
using test::RecordedRequest;
using test::StandInReply;

// The query is percent-encoded byte by byte: a blank gives %20, a plus %2B, and the two UTF-8
// bytes of "ü" give %C3%BC.
TEST(MarketSearch, QueryEncodingLimitAndUserAgent) {
  HttpStandIn s;
  s.set_handler(
      [](const RecordedRequest&) { return StandInReply::json(200, R"({"results":[]})"); });
  auto got = search_skills(s.base_url(), "a b+c/\xC3\xBC");
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(got->empty());
  // An empty query is still sent, and a limit of 0 goes out as 0; only an omitted limit becomes
  // 20. The next call uses the largest uint32_t, which must not turn negative or wrap.
  ASSERT_TRUE(search_skills(s.base_url(), "", 0));
  ASSERT_TRUE(search_skills(s.base_url(), "x", 4294967295u));
  auto reqs = s.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].target, "/api/v1/search?q=a%20b%2Bc%2F%C3%BC&limit=20");
  EXPECT_EQ(reqs[1].target, "/api/v1/search?q=&limit=0");
  EXPECT_EQ(reqs[2].target, "/api/v1/search?q=x&limit=4294967295");
  EXPECT_EQ(reqs[0].header("User-Agent").value_or(""), "Tarnwick/1.0");
}

// The source is compared as a whole and without regard to case, so "ClawHub" and "CLAWHUB" go.
// "clawhub-mirror" and " clawhub" stay, since neither a prefix nor a trimmed text counts, and so
// does a hit without a source.
TEST(MarketSearch, HitsBecomeInstallableRecordsWithoutTheExcludedRegistry) {
  HttpStandIn s;
  // A status of 500 is read like any other answer.
  s.set_handler([](const RecordedRequest&) {
    return StandInReply::json(500, R"({"results":[
      {"slug":"a&b c","name":"A","description":"d","category":"c","author":"au","version":"1","source":"market"},
      {"slug":"h1","name":"H1","source":"ClawHub"},
      {"slug":"h2","name":"H2","source":"CLAWHUB"},
      {"slug":"k1","name":"K1","source":"clawhub-mirror"},
      {"slug":"k2","name":"K2","source":" clawhub"},
      {"slug":"k3","name":"K3"}
    ]}  )");
  });
  auto got = search_skills(s.base_url(), "q");
  ASSERT_TRUE(got) << got.error();
  std::vector<std::string> slugs;
  for (const auto& i : *got) slugs.push_back(i.slug);
  EXPECT_EQ(slugs, (std::vector<std::string>{"a&b c", "k1", "k2", "k3"}));
  const SkillInfo& a = (*got)[0];
  EXPECT_EQ(a.name, "A");
  EXPECT_EQ(a.author, "au");
  EXPECT_TRUE(a.downloadable);
  // The slug is encoded so that the address fetches this skill and no other.
  EXPECT_EQ(a.download_url, s.base_url() + "/api/v1/download?slug=a%26b%20c");
}

// The error's prefix tells the stage: one for failures before the answer's head arrives, another
// for failures while the body is read or parsed.
TEST(MarketSearch, FailuresBeforeAndDuringTheBody) {
  const std::string dead = "http://127.0.0.1:" + std::to_string(test::unused_loopback_port());
  auto got = search_skills(dead, "q");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(),
            "搜索失败: error sending request for url (" + dead + "/api/v1/search?q=q&limit=20)");

  HttpStandIn s;
  // Text after the JSON value, a page that is not JSON, and a single hit without a name each fail
  // the whole answer; no partial list comes back.
  for (const char* body :
       {R"({"results":[]} x)", "<html></html>", R"({"results":[{"slug":"x"}]})"}) {
    s.set_handler([body](const RecordedRequest&) { return StandInReply::json(200, body); });
    got = search_skills(s.base_url(), "q");
    ASSERT_FALSE(got) << body;
    EXPECT_EQ(got.error(), "解析搜索结果失败: error decoding response body") << body;
  }
  s.set_handler([](const RecordedRequest&) {
    StandInReply r = StandInReply::json(200, R"({"results":)");
    // The head promises 100 bytes, but only the 11 of the opening text arrive before the
    // connection closes. That is a body error, not a decoding error.
    r.headers.push_back({"Content-Length", "100"});
    r.close_mid_body = true;
    return r;
  });
  got = search_skills(s.base_url(), "q");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "解析搜索结果失败: request or response body error");
}

TEST(MarketSearch, ATimeOutBeforeTheAnswerIsASearchFailureAndDuringTheBodyAParseFailure) {
  HttpStandIn s;
  // The stand-in never answers, so the limit always runs out before the head.
  s.set_handler([](const RecordedRequest&) {
    StandInReply r = StandInReply::json(200, R"({"results":[]})");
    r.stall_before_head = StandInReply::kNever;
    return r;
  });
  auto got = search_skills(s.base_url(), "q", 20, std::chrono::milliseconds(300));
  ASSERT_FALSE(got);
  // rfind with position 0 tests for a prefix, so the rest of the message stays open.
  EXPECT_EQ(got.error().rfind("搜索失败: ", 0), 0u) << got.error();

  // The head and the first piece come at once and the rest never: the limit
  // runs out in the body.
  s.set_handler([](const RecordedRequest&) {
    StandInReply r;
    r.headers.push_back({"Content-Type", "application/json"});
    r.body_pieces = {{R"({"results":)", std::chrono::milliseconds(0)},
                     {"[]}", StandInReply::kNever}};
    return r;
  });
  // This limit has to leave time for the head to arrive. With a shorter one the time could run out
  // earlier and give the search failure of the first half.
  got = search_skills(s.base_url(), "q", 20, StandInReply::kHeadArrivesWithin);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "解析搜索结果失败: request or response body error");
}

}  // namespace
}  // namespace tarnwick
