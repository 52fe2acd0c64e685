#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <regex>
#include <thread>

#include "common/clock.h"
#include "common/json.h"
#include "gateway/gateway_log.h"
#include "gateway/gateway_server.h"
#include "gateway/gateway_state.h"
#include "gateway_fixture.h"
#include "gateway_test_util.h"
#include "support/http_standin.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using test::parse_reply;
using test::raw_exchange;
using test::RecordedRequest;
using test::StandInReply;

// A file that is missing or cannot be opened yields an empty vector, because the first `getline`
// fails at once; a caller sees zero lines, not an exception.
std::vector<std::string> log_lines(const fs::path& dir) {
  std::vector<std::string> out;
  std::ifstream in(dir / "logs" / "api_log.jsonl");
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// A loop writes its records when its turn ends, which may be just after the
// answer went out: waits a little for `at_least` lines.
std::vector<std::string> log_lines(const fs::path& dir, size_t at_least) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Reads before looking at the clock, so the file is read at least once. After ten seconds it
  // returns whatever is there, possibly too few lines, so callers must check the size before
  // indexing.
  for (;;) {
    auto lines = log_lines(dir);
    if (lines.size() >= at_least || std::chrono::steady_clock::now() > deadline) return lines;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A record of an answer with the status, every other field its default.
GatewayRequestLog answered(uint16_t status) {
  // `success` stays true whatever `status` is; the direct tests only use the status to tell
  // records apart.
  return {.tool_id = "a", .model = "b", .response_status = status, .success = true};
}

TEST(RequestLog, AppendsOneCompactLineInFieldOrder) {
  fs::path dir = test::make_temp_dir("appdata");
  ::setenv("TZ", "UTC", 1);
  append_gateway_request_log(dir.string(), {.tool_id = "local-gateway",
                                            .model = "proxy",
                                            .request_length = 12,
                                            .response_status = 399,
                                            .response_length = 34,
                                            .duration_ms = 56,
                                            .success = true});
  append_gateway_request_log(
      dir.string(),
      {.tool_id = "t\"q", .model = "m", .response_status = 500, .success = false, .error = "bad"});
  auto lines = log_lines(dir);
  ASSERT_EQ(lines.size(), 2u);
  // `regex_match` must cover the whole line, so an extra field, a space between fields or a
  // different order fails. The fixed `+00:00` depends on TZ being UTC when the record is written,
  // and `error` must be null when none was given.
  std::regex first(
      R"(\{"timestamp":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00","tool_id":"local-gateway",)"
      R"("model":"proxy","request_length":12,"response_status":399,"response_length":34,)"
      R"("duration_ms":56,"success":true,"error":null\})");
  EXPECT_TRUE(std::regex_match(lines[0], first)) << lines[0];
  // The quote inside `t"q` must reach the file escaped, or the line would stop being valid JSON.
  // The closing brace in the next pattern also pins `error` as the last field.
  EXPECT_NE(lines[1].find(R"("tool_id":"t\"q")"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find(R"("error":"bad"})"), std::string::npos) << lines[1];

  struct stat st {};
  ASSERT_EQ(::stat((dir / "logs" / "api_log.jsonl").c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions: read and write for the owner,
  // nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The record's time comes from the clock it is given: whole seconds in the
// local zone, with that zone's offset.
TEST(RequestLog, TimestampIsTheClocksLocalTimeWithItsOffset) {
  using namespace std::chrono;
  // 2024-03-01 06:05:09.750 UTC.
  FixedClock clock(sys_days(year(2024) / 3 / 1) + hours(6) + minutes(5) + seconds(9) +
                   milliseconds(750));
  struct Case {
    const char* tz;
    const char* want;
  };
  // From 06:05:09.750 UTC, Shanghai adds eight hours to give 14:05:09 and New York, still on
  // winter time on 1 March, takes off five to give 01:05:09. The 750 ms are cut off, not rounded
  // up to :10.
  for (const Case& c : {Case{"Asia/Shanghai", "2024-03-01T14:05:09+08:00"},
                        Case{"America/New_York", "2024-03-01T01:05:09-05:00"},
                        Case{"UTC", "2024-03-01T06:05:09+00:00"}}) {
    fs::path dir = test::make_temp_dir("appdata");
    ::setenv("TZ", c.tz, 1);
    append_gateway_request_log(dir.string(), answered(200), clock);
    ::setenv("TZ", "UTC", 1);
    auto line = log_lines(dir).at(0);
    EXPECT_EQ(ojson::parse(line)["timestamp"], c.want) << line;
  }
}

TEST(RequestLog, SurvivesADeletedFileAndGivesUpOnABlockedFolder) {
  fs::path dir = test::make_temp_dir("appdata");
  append_gateway_request_log(dir.string(), answered(200));
  fs::remove(dir / "logs" / "api_log.jsonl");
  // The file has to be created anew here: a record written to the removed file through a
  // descriptor still open would not be found under the path.
  append_gateway_request_log(dir.string(), answered(201));
  auto lines = log_lines(dir);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"response_status\":201"), std::string::npos);

  // With a plain file in the place of the `logs` folder, the log path cannot be opened. The append
  // must return without throwing and must not replace that file.
  fs::path blocked = test::make_temp_dir("appdata");
  { std::ofstream(blocked / "logs") << "a file, not a folder"; }
  append_gateway_request_log(blocked.string(), answered(200));
  EXPECT_TRUE(fs::is_regular_file(blocked / "logs"));
}

// Records keep following the path: a file moved away (as a log rotation does)
// gets no records beyond the next second's.
TEST(RequestLog, FollowsThePathWhenTheFileIsMovedAway) {
  fs::path dir = test::make_temp_dir("appdata");
  append_gateway_request_log(dir.string(), answered(200));
  fs::rename(dir / "logs" / "api_log.jsonl", dir / "logs" / "old.jsonl");
  // Outlasts the second in which records may still go to the moved file; with a shorter sleep the
  // 202 record could end up in `old.jsonl`.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  append_gateway_request_log(dir.string(), answered(202));
  auto lines = log_lines(dir);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"response_status\":202"), std::string::npos);
  std::ifstream old(dir / "logs" / "old.jsonl");
  size_t old_lines = 0;
  for (std::string l; std::getline(old, l);) ++old_lines;
  EXPECT_EQ(old_lines, 1u);
}

class GatewayLogTest : public test::GatewayOnStandIn {
 protected:
  void start_logging_to(const std::string& app_data_dir) {
    state_->set_app_data_dir(app_data_dir);
    start(up_.base_url(), "sk");
  }
  // The declared length is the body's byte count, which the tests compare with `request_length`;
  // an empty body is sent with a length of 0.
  std::string post(const std::string& target, const std::string& body) {
    return raw_exchange(
        port_, "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                   "\r\nConnection: close\r\n" + "Content-Length: " + std::to_string(body.size()) +
                   "\r\n\r\n" + body);
  }
};

TEST_F(GatewayLogTest, OneRecordPerAnsweredRequestWithBothLengths) {
  fs::path dir = test::make_temp_dir("appdata");
  start_logging_to(dir.string());
  up_.set_handler([](const RecordedRequest& r) {
    if (r.target == "/missing") return StandInReply::text(404, "not here");
    // The upstream promises a body and closes part of the way, after its 200 head.
    if (r.target == "/cut") {
      StandInReply s = StandInReply::text(200, "partial");
      s.close_mid_body = true;
      return s;
    }
    return StandInReply::text(200, "a reply of 24 bytes long");
  });
  EXPECT_EQ(parse_reply(post("/ok", "hello")).status, 200);
  EXPECT_EQ(parse_reply(post("/missing", "")).status, 404);
  std::string cut = post("/cut", "xyz");
  EXPECT_TRUE(cut.starts_with("HTTP/1.1 200 OK\r\n")) << cut;
  EXPECT_TRUE(cut.ends_with("\r\n\r\n")) << cut;  // head only, then the connection closes

  // The posts ran one after another, so the records are expected in that order: `/ok`, `/missing`,
  // `/cut`.
  auto lines = log_lines(dir, 3);
  ASSERT_EQ(lines.size(), 3u);
  auto rec = ojson::parse(lines[0]);
  EXPECT_EQ(rec["tool_id"], "local-gateway");
  EXPECT_EQ(rec["model"], "proxy");
  EXPECT_EQ(rec["request_length"], 5);
  // Lengths count body bytes only: 5 for `hello`, 24 for the reply text, and 8 for `not here`
  // below.
  EXPECT_EQ(rec["response_length"], 24);
  EXPECT_EQ(rec["response_status"], 200);
  EXPECT_EQ(rec["success"], true);
  EXPECT_TRUE(rec["error"].is_null());
  EXPECT_TRUE(rec["duration_ms"].is_number_unsigned());

  rec = ojson::parse(lines[1]);
  EXPECT_EQ(rec["response_status"], 404);
  EXPECT_EQ(rec["success"], false);
  EXPECT_EQ(rec["response_length"], 8);

  rec = ojson::parse(lines[2]);
  EXPECT_EQ(rec["response_status"], 200);
  EXPECT_EQ(rec["request_length"], 3);
  // The caller got the head but no body bytes, so the length is 0 although the status is 200.
  EXPECT_EQ(rec["response_length"], 0);
}

// Many callers on keep-alive connections at once, their records gathered per
// turn of each loop: one whole record per request, none lost or torn.
TEST_F(GatewayLogTest, StaysWholeUnderSixtyFourConnections) {
  fs::path dir = test::make_temp_dir("appdata");
  start_logging_to(dir.string());
  up_.set_handler([](const RecordedRequest& r) { return StandInReply::text(200, r.target); });
  constexpr int kConnections = 64;
  constexpr int kRequests = 25;
  std::atomic<int> answered{0};
  std::vector<std::thread> callers;
  for (int c = 0; c < kConnections; ++c)
    callers.emplace_back([&, c] {
      int fd = test::connect_loopback(port_);
      // Threads don't assert; a caller that fails just stops counting, and the total checked after
      // the joins shows it.
      if (fd < 0) return;
      for (int i = 0; i < kRequests; ++i) {
        std::string target = "/c" + std::to_string(c) + "/r" + std::to_string(i);
        test::send_all(fd, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                               std::to_string(port_) + "\r\n\r\n");
        // The stand-in's reply to a GET is short: its head and body come in
        // one piece, or a few.
        std::string got;
        // The body is the target itself and ends the reply, so once it is found whole, nothing of
        // this reply is left to be mistaken for the next one.
        while (got.find(target) == std::string::npos) {
          char buf[4096];
          pollfd p{fd, POLLIN, 0};
          // A timeout, an error or a closed connection ends the wait, so a lost answer fails the
          // test instead of hanging it.
          if (::poll(&p, 1, 10000) <= 0) break;
          ssize_t n = ::recv(fd, buf, sizeof buf, 0);
          if (n <= 0) break;
          got.append(buf, static_cast<size_t>(n));
        }
        if (got.find(target) == std::string::npos) break;
        ++answered;
      }
      ::close(fd);
    });
  for (auto& t : callers) t.join();
  // All 64 * 25 = 1600 requests must be answered first, or the number of records to expect would
  // be unknown.
  ASSERT_EQ(answered.load(), kConnections * kRequests);

  auto lines = log_lines(dir, kConnections * kRequests);
  ASSERT_EQ(lines.size(), static_cast<size_t>(kConnections * kRequests));
  for (const auto& line : lines) {
    // With exceptions turned off, a torn line or two records run together give a discarded value,
    // so the failure can print the line.
    auto rec = ojson::parse(line, nullptr, false);
    ASSERT_FALSE(rec.is_discarded()) << line;
    EXPECT_EQ(rec["tool_id"], "local-gateway") << line;
    EXPECT_EQ(rec["response_status"], 200) << line;
  }
}

TEST_F(GatewayLogTest, NoRecordWithoutAnAnswerOrWithoutAFolder) {
  start_logging_to("");
  EXPECT_EQ(parse_reply(post("/ok", "x")).status, 200);
  stop_local_gateway(*state_);

  fs::path dir = test::make_temp_dir("appdata");
  state_->set_app_data_dir(dir.string());
  // Nothing listens on this port, so the 502 is the gateway's own and no upstream answer exists to
  // record.
  start("http://127.0.0.1:" + std::to_string(test::unused_loopback_port()), "sk");
  EXPECT_EQ(parse_reply(post("/down", "x")).status, 502);
  EXPECT_FALSE(fs::exists(dir / "logs" / "api_log.jsonl"));
  // The sandbox's own folders got no log either.
  EXPECT_FALSE(fs::exists(fs::current_path() / "logs"));
}

}  // namespace
}  // namespace tarnwick
