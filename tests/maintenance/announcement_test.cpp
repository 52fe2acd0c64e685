/*
 * Checks how an announcement is read from JSON and how it is fetched over HTTP from a local
 * server. The parser reports why it refuses a body, whereas the fetch hides every failure tested
 * here, from bad JSON to a silent server, behind one empty record. Both halves compare records
 * through their serialized form, so a single string covers all fields and their order.
 */
#include "maintenance/announcement.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/http_standin.h"

namespace tarnwick {
namespace {

using test::HttpStandIn;
using test::StandInReply;

// Differs from kDefaults only in `level`, which is empty here and "info" there. That one field
// tells a failed fetch apart from a valid body that left everything out.
const std::string kEmpty =
    R"({"enabled":false,"id":0,"title":"","content":"","link":"","external_link":"","level":"","category":"","start_date":"","end_date":"","updated_at":""})";
const std::string kDefaults =
    R"({"enabled":false,"id":0,"title":"","content":"","link":"","external_link":"","level":"info","category":"","start_date":"","end_date":"","updated_at":""})";

std::string wire(const Announcement& a) { return announcement_json(a).dump(); }

TEST(ParseAnnouncement, BodyTable) {
  // An empty `want` marks a body that must be refused. An empty `error` then means that only the
  // refusal is checked, not its wording.
  struct Case {
    const char* name;
    std::string body;
    std::string want;  // the record, or "" for a refused body
    std::string error = {};
  };
  // Values are never converted: "7" and 7.0 are both refused as an id. Unknown members are skipped
  // with all they contain, so a null title nested inside one does no harm, while a repeated known
  // field is an error. The array form fills fields by position, so [true,5,"t"] sets enabled, id
  // and title and leaves the rest at their defaults; more entries than the record has fields are
  // refused.
  const std::vector<Case> cases = {
      {"empty object", "  {}\n", kDefaults},
      {"full record",
       R"({"enabled":true,"id":-3,"title":"T","content":"C","link":"/l","external_link":"https://x.test","level":"warning","category":"news","start_date":"2026-01-01","end_date":"2026-02-01","updated_at":"u1"})",
       R"({"enabled":true,"id":-3,"title":"T","content":"C","link":"/l","external_link":"https://x.test","level":"warning","category":"news","start_date":"2026-01-01","end_date":"2026-02-01","updated_at":"u1"})"},
      {"extra members skipped",
       R"({"x":[1,{"title":null}],"y":{"id":"no"},"title":"kept","z":null})",
       R"({"enabled":false,"id":0,"title":"kept","content":"","link":"","external_link":"","level":"info","category":"","start_date":"","end_date":"","updated_at":""})"},
      {"id as a string", R"({"id":"7"})", "", "invalid type: string \"7\", expected i64"},
      {"id with a fraction", R"({"id":7.0})", "",
       "invalid type: floating point `7.0`, expected i64"},
      {"id with an exponent", R"({"id":7e0})", ""},
      {"id beyond i64", R"({"id":9223372036854775808})", ""},
      {"id far beyond", R"({"id":1000000000000000000000})", ""},
      {"id at the i64 limits", R"({"id":-9223372036854775808})",
       R"({"enabled":false,"id":-9223372036854775808,"title":"","content":"","link":"","external_link":"","level":"info","category":"","start_date":"","end_date":"","updated_at":""})"},
      {"null title", R"({"title":null})", "", "invalid type: null, expected a string"},
      {"enabled as a number", R"({"enabled":1})", ""},
      {"title as an object", R"({"title":{}})", ""},
      {"duplicate title", R"({"title":"a","title":"b"})", "", "duplicate field `title`"},
      {"empty body", "", ""},
      {"trailing text", "{} x", ""},
      {"a string", R"("hello")", "",
       "invalid type: string \"hello\", expected struct Announcement"},
      {"null", "null", ""},
      {"array form, short", R"([true,5,"t"])",
       R"({"enabled":true,"id":5,"title":"t","content":"","link":"","external_link":"","level":"info","category":"","start_date":"","end_date":"","updated_at":""})"},
      {"array form, too long", R"([true,1,"","","","","","","","","",""])", ""},
      {"array form, wrong type", R"(["yes"])", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_announcement(c.body);
    if (c.want.empty()) {
      // The streamed text is evaluated only when the assertion fails, which is exactly when there
      // is a record to print.
      ASSERT_FALSE(r.ok()) << wire(*r);
      if (!c.error.empty()) {
        EXPECT_EQ(r.error(), c.error);
      }
    } else {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(wire(*r), c.want);
    }
  }
}

TEST(FetchAnnouncement, ServedBodies) {
  HttpStandIn server;
  StandInReply reply;
  // The handler refers to `reply` itself, so assigning to that variable changes what the next
  // request receives.
  server.set_handler([&](const test::RecordedRequest&) { return reply; });
  const std::string base = server.base_url();

  reply = StandInReply::json(200, R"({"id":42,"enabled":true,"title":"hi","extra":[1]})");
  Announcement a = fetch_current_announcement(base);
  EXPECT_EQ(a.id, 42);
  EXPECT_TRUE(a.enabled);
  EXPECT_EQ(a.title, "hi");
  EXPECT_EQ(a.level, "info");
  auto req = server.requests().back();
  EXPECT_EQ(req.target, "/wp-json/qelm/v1/announcements/current");
  EXPECT_EQ(req.header("User-Agent"), "Tarnwick/1.0");

  // The status is 200 each time, so it is the parser's refusal that must turn into the empty
  // record.
  for (const std::string& body : {std::string(R"({"id":"7"})"), std::string(R"({"title":null})"),
                                  std::string(""), std::string(R"({"id":7.0})")}) {
    SCOPED_TRACE(body);
    reply = StandInReply::json(200, body);
    EXPECT_EQ(wire(fetch_current_announcement(base)), kEmpty);
  }

  // An error status answers the empty announcement, whatever its body holds.
  reply = StandInReply::json(404, R"({"id":1,"title":"not this"})");
  EXPECT_EQ(wire(fetch_current_announcement(base)), kEmpty);

  reply = StandInReply::json(200, R"([false,9,"from an array"])");
  EXPECT_EQ(fetch_current_announcement(base).title, "from an array");

  // Up to 1 MiB is an announcement; past it the body is not read to its end,
  // with or without an announced length.
  const std::string head = R"({"id":5,"content":")";
  // Sized to land exactly on the limit: the head, this filler and the two closing characters add
  // up to kAnnouncementMaxBytes. The loop below adds one more `a`, one byte too many.
  const std::string fits(kAnnouncementMaxBytes - head.size() - 2, 'a');
  reply = StandInReply::json(200, head + fits + "\"}");
  EXPECT_EQ(fetch_current_announcement(base).content.size(), fits.size());
  // Chunked replies announce no length, so the limit must also hold while counting the bytes
  // received.
  for (bool chunked : {false, true}) {
    reply = StandInReply::json(200, head + fits + "a\"}");
    reply.chunked = chunked;
    EXPECT_EQ(wire(fetch_current_announcement(base)), kEmpty) << chunked;
  }
}

TEST(FetchAnnouncement, SilentOrMissingServer) {
  HttpStandIn server;
  server.set_handler([](const test::RecordedRequest&) {
    StandInReply r = StandInReply::json(200, "{}");
    // The server accepts the request but never sends even a status line, so only the client's own
    // timeout can end the call.
    r.stall_before_head = StandInReply::kNever;
    return r;
  });
  const auto start = std::chrono::steady_clock::now();
  Announcement a = fetch_current_announcement(server.base_url(), std::chrono::milliseconds(300));
  // Far above the 300 ms timeout on purpose: it shows that the fetch gives up without failing on a
  // slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(wire(a), kEmpty);

  // Nothing listens on this port, so the connection itself fails, and the result must be the same
  // empty record as after a timeout.
  const std::string nobody = "http://127.0.0.1:" + std::to_string(test::unused_loopback_port());
  EXPECT_EQ(wire(fetch_current_announcement(nobody)), kEmpty);
}

}  // namespace
}  // namespace tarnwick
