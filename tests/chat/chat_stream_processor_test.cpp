// The stream processor on its own: body pieces in; the answers so far, skill
// calls, the payload trace, the reply and the usage out. No network and no
// store.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "chat/chat_stream.h"
#include "chat/skill_call_queue.h"
#include "chat/skill_markers.h"
#include "chat/sse.h"

namespace tarnwick {
namespace {

using Strings = std::vector<std::string>;

// The cases fill this by position, so the order of the members matters. Each has a default, which
// lets a case leave off the usage, and the defaulted comparison takes in every member.
struct Outcome {
  Strings answers_so_far{};
  Strings calls{};
  Strings logged{};
  std::string reply{};
  ChatUsage usage{};
  bool operator==(const Outcome&) const = default;
};

// Feeds the pieces in order, then calls finish() before reading the results, because a last event
// without its blank line is handled no earlier than that. The hooks write into `out` by reference,
// so it is declared before the processor.
Outcome run(const Strings& pieces, std::map<std::string, std::string> slugs = {}) {
  Outcome out;
  ChatStreamHooks hooks;
  hooks.on_answer_so_far = [&](const std::string& a) { out.answers_so_far.push_back(a); };
  hooks.on_skill_call = [&](const std::string& s) { out.calls.push_back(s); };
  // The payload arrives as a view, so it is copied into a string to outlive the call.
  hooks.on_payload = [&](std::string_view p) { out.logged.emplace_back(p); };
  ChatStreamProcessor p(std::move(hooks), std::move(slugs));
  for (const auto& piece : pieces) p.feed(piece);
  p.finish();
  out.reply = p.reply();
  out.usage = p.usage();
  return out;
}

// The bare payload, kept apart from its framing so that the same text can serve as input and as
// the expected log entry.
std::string content_json(const std::string& text) {
  return R"({"choices":[{"delta":{"content":)" + json(text).dump() + "}}]}";
}
// The blank line at the end is what completes the event.
std::string content(const std::string& text) { return "data: " + content_json(text) + "\n\n"; }
// Every call has index 0 and no arguments, so the names alone must be enough to report a skill.
std::string calls_json(const Strings& names) {
  json calls = json::array();
  for (const auto& n : names) calls.push_back({{"index", 0}, {"function", {{"name", n}}}});
  return json{{"choices", json::array({{{"delta", {{"tool_calls", calls}}}}})}}.dump();
}

// Each case checks all five results at once, so an event too many fails it as surely as a missing
// one.
TEST(ChatStreamProcessor, PiecesToEvents) {
  const std::string usage_last =
      R"({"choices":[],"usage":{"prompt_tokens":5,"completion_tokens":7,"total_tokens":12}})";
  struct Case {
    const char* name;
    Strings pieces;
    Outcome want;
    // Maps function names to slugs, as the request that offered the tools would have it. Left
    // empty, the slug has to be derived from the name.
    std::map<std::string, std::string> slugs = {};
  };
  // Answers have their markers removed, while the reply keeps them. In the first case the second
  // piece is just a marker, so "你好 " is handed on twice, and the third gives two spaces. An
  // unclosed marker is shown until its end arrives: "a<skill:web-" is followed by "ab", so an
  // answer can get shorter. Without a table entry, skill_a_b loses its prefix and its underscores
  // become hyphens, giving a-b; lookup has no prefix and stays. The total 9223372036854775808 is
  // one more than a signed 64-bit integer holds, so 12 is kept.
  const Case cases[] = {
      {"three pieces with a marker",
       {content("你好 "), content("<skill:web-search>"), content(" 世界")},
       {{"你好 ", "你好 ", "你好  世界"},
        {"web-search"},
        {content_json("你好 "), content_json("<skill:web-search>"), content_json(" 世界")},
        "你好 <skill:web-search> 世界"}},
      {"marker split inside its name",
       {content("a<skill:web-"), content("search>b")},
       {{"a<skill:web-", "ab"},
        {"web-search"},
        {content_json("a<skill:web-"), content_json("search>b")},
        "a<skill:web-search>b"}},
      {"markers named again and again: one call per name in the turn",
       {content("<skill:x>1<skill:x><skill:y>"), content("2<skill:y>"),
        "data: " + calls_json({"skill_x", "skill_z", "z"}) + "\n\n"},
       {{"1", "12"},
        {"x", "y", "z"},
        {content_json("<skill:x>1<skill:x><skill:y>"), content_json("2<skill:y>"),
         calls_json({"skill_x", "skill_z", "z"})},
        "<skill:x>1<skill:x><skill:y>2<skill:y>"}},
      {"end marker followed by blocks in the same piece",
       {content("a") + "data: [DONE]\n\n" + content("b")},
       {{"a", "ab"}, {}, {content_json("a"), content_json("b")}, "ab"}},
      {"payloads that are not JSON",
       {"data: nope\n\ndata: {\"choices\"\n\n" + content("ok") + "data: [DONE] x\n\n"},
       {{"ok"}, {}, {content_json("ok")}, "ok"}},
      {"CRLF, no space, event and comment lines, extra blank lines",
       {": keep-alive\r\n\r\nevent: message\r\ndata:" + content_json("a") + "\r\n\r\n\r\n" +
        "data: " + content_json("b") + "\r\n\r\n"},
       {{"a", "ab"}, {}, {content_json("a"), content_json("b")}, "ab"}},
      {"lone CR line ends",
       {"data: " + content_json("a") + "\r\rdata: " + content_json("b") + "\r\r"},
       {{"a", "ab"}, {}, {content_json("a"), content_json("b")}, "ab"}},
      {"data lines of one event are joined",
       {"data: {\"choices\":[{\"delta\":\ndata: {\"content\":\"j\"}}]}\n\n"},
       {{"j"}, {}, {"{\"choices\":[{\"delta\":\n{\"content\":\"j\"}}]}"}, "j"}},
      {"a last event without its blank line",
       {content("a"), "data: " + content_json("b")},
       {{"a", "ab"}, {}, {content_json("a"), content_json("b")}, "ab"}},
      {"an empty content piece still gives a token",
       {content("")},
       {{""}, {}, {content_json("")}, ""}},
      {"function calls only, named back through the tools sent",
       {"data: " + calls_json({"skill_web_search", "lookup", "skill_a_b"}) + "\n\n"},
       {{},
        {"web_search", "lookup", "a-b"},
        {calls_json({"skill_web_search", "lookup", "skill_a_b"})},
        ""},
       {{"skill_web_search", "web_search"}}},
      {"function calls without a table",
       {"data: " + calls_json({"skill_web_search"}) + "\n\n"},
       {{}, {"web-search"}, {calls_json({"skill_web_search"})}, ""}},
      {"usage only in the last event",
       {content("x"), "data: " + usage_last + "\n\ndata: [DONE]\n\n"},
       {{"x"}, {}, {content_json("x"), usage_last}, "x", {5, 7, 12}}},
      {"usage values that are not 64-bit integers keep the last good one",
       {"data: " + usage_last + "\n\n",
        R"(data: {"usage":{"prompt_tokens":1.5,"completion_tokens":null,"total_tokens":9223372036854775808}})"
        "\n\n",
        "data: {\"usage\":3}\n\n"},
       {{},
        {},
        {usage_last,
         R"({"usage":{"prompt_tokens":1.5,"completion_tokens":null,"total_tokens":9223372036854775808}})",
         "{\"usage\":3}"},
        "",
        {5, 7, 12}}},
      {"a UTF-8 character split across pieces",
       {"data: {\"choices\":[{\"delta\":{\"content\":\"\xE4\xBD", "\xA0\"}}]}\n\n"},
       {{"你"}, {}, {content_json("你")}, "你"}},
      {"values without choices or delta, other roles",
       {"data: []\n\ndata: {\"choices\":[{\"delta\":null}]}\n\ndata: {\"choices\":[1]}\n\n"
        "data: {\"choices\":[{\"delta\":{\"content\":5,\"role\":\"assistant\"}}]}\n\n"},
       {{},
        {},
        {"[]", "{\"choices\":[{\"delta\":null}]}", "{\"choices\":[1]}",
         "{\"choices\":[{\"delta\":{\"content\":5,\"role\":\"assistant\"}}]}"},
        ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.pieces, c.slugs), c.want) << c.name;
}

// Tries cuts at every byte, so they fall inside characters, CRLF pairs, field names and markers.
// Since whole outcomes are compared, the number of answers handed on must depend on the events and
// not on the pieces.
TEST(ChatStreamProcessor, HowThePiecesAreCutChangesNothing) {
  // The text "<ski" is continued by "ll" after the end marker but never closed, so it stays in the
  // answer as "<skill". The usage event at the end has no blank line and relies on finish().
  const std::string stream =
      ": hi\r\n\r\n" + content("前<skill:web-search>中") + "data: " + calls_json({"skill_lookup"}) +
      "\r\n\r\n" + content("<skill:a_b>后 <ski") + "data: [DONE]\n\n" + content("ll") + "data: " +
      R"({"choices":[],"usage":{"prompt_tokens":1,"completion_tokens":2,"total_tokens":3}})";
  const Outcome whole = run({stream});
  // The uncut run is the yardstick for the loop, so it is checked first; otherwise results that
  // are equally wrong would pass.
  EXPECT_EQ(whole.reply, "前<skill:web-search>中<skill:a_b>后 <skill");
  EXPECT_EQ(whole.answers_so_far.back(), "前中后 <skill");
  EXPECT_EQ(whole.usage, (ChatUsage{1, 2, 3}));
  for (size_t i = 1; i < stream.size(); ++i) {
    // With j equal to i the middle piece is empty; otherwise it has up to three bytes. The limit
    // to the stream's size is needed because substr throws when it starts past the end.
    for (size_t j : {i, std::min(stream.size(), i + 3)}) {
      const Outcome split = run({stream.substr(0, i), stream.substr(i, j - i), stream.substr(j)});
      ASSERT_EQ(split, whole) << "cut at " << i << " and " << j;
    }
  }
}

// Just the first three bytes of the stream can be a mark. One that stays in front of "data" makes
// it a different field name, so that line is ignored and its event is lost, which is why some
// cases expect "b" alone.
TEST(ChatStreamProcessor, OneByteOrderMarkAtTheStartIsDropped) {
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    const char* name;
    std::string stream;
    std::string reply;
    Strings events;  // as the event-stream reader hands them on
  };
  const Case cases[] = {
      {"before the first event",
       bom + content("bomful 1") + content("bomless 2"),
       "bomful 1bomless 2",
       {content_json("bomful 1"), content_json("bomless 2")}},
      {"before a first event of two data lines",
       bom + "data: {\"choices\":[{\"delta\":\ndata: {\"content\":\"j\"}}]}\n\n",
       "j",
       {"{\"choices\":[{\"delta\":\n{\"content\":\"j\"}}]}"}},
      {"a second mark is the first field's text",
       bom + bom + content("a") + content("b"),
       "b",
       {content_json("b")}},
      {"a mark later on stays",
       content("a") + bom + content("b") + content(bom + "c"),
       "a" + bom + "c",
       {content_json("a"), content_json(bom + "c")}},
      {"bytes that only begin a mark are text",
       "\xEF\xBB" + content("a") + content("b"),
       "b",
       {content_json("b")}},
  };
  for (const auto& c : cases) {
    // The processor takes bytes (the reader behind it decoded text), the
    // reader text cut anywhere, here inside the mark too.
    const std::string& s = c.stream;
    Strings bytes;
    // Single bytes split the mark over three pieces, so it has to be recognised across calls.
    for (char ch : s) bytes.emplace_back(1, ch);
    EXPECT_EQ(run({s}).reply, c.reply) << c.name;
    EXPECT_EQ(run(bytes).reply, c.reply) << c.name << ", byte by byte";
    for (bool one_by_one : {false, true}) {
      Strings events;
      // Drives the reader directly to see the events before they are parsed as JSON.
      SseReader reader([&](const std::string& data) { events.push_back(data); });
      if (one_by_one) {
        // The view points at the loop variable and is good for this call alone, so the reader has
        // to copy what it holds on to.
        for (char ch : s) reader.feed(std::string_view(&ch, 1));
      } else {
        reader.feed(s);
      }
      reader.finish();
      EXPECT_EQ(events, c.events) << c.name << (one_by_one ? ", byte by byte" : "");
    }
  }
}

// The answer kept is bounded: past the bound it is cut where a character
// ends, the note marks the cut, the scanner's copy ends there too, and of
// what follows only the usage counts are read.
TEST(ChatStreamProcessor, AnAnswerPastItsBoundIsCutWithANoteAndItsUsageStillCounts) {
  // "回" is three bytes: the cut falls inside the first one past the bound.
  const std::string marker = "<skill:web-search>";
  // Leaves exactly one byte free after the marker. The next character needs three, so the cut
  // falls one byte short of the bound and neither "回" is kept.
  const std::string lead(kAnswerMaxBytes - marker.size() - 1, 'a');
  const Outcome got = run(
      {content(lead), content(marker + "回回"), content("after the cut <skill:late>"),
       "data: " + calls_json({"skill_late"}) + "\n\n",
       R"(data: {"choices":[],"usage":{"prompt_tokens":9,"completion_tokens":8,"total_tokens":17}})"
       "\n\n"});
  const std::string kept = lead + marker;
  EXPECT_EQ(got.reply, kept + std::string(kAnswerCutNote));
  // The piece that crosses the bound still gives an answer, with the note; the pieces after it
  // give none.
  ASSERT_EQ(got.answers_so_far.size(), 2u);
  EXPECT_EQ(got.answers_so_far.back(), lead + std::string(kAnswerCutNote));
  // The marker ended before the cut, so its skill is called. The skill "late" is named after it,
  // by a marker and by a function call, and neither counts.
  EXPECT_EQ(got.calls, (Strings{"web-search"}));
  EXPECT_EQ(got.logged.size(), 2u) << "what follows the cut is not kept";
  EXPECT_EQ(got.usage, (ChatUsage{9, 8, 17}));

  // No hook is set here, so the processor must cope with hooks that are empty.
  ChatStreamHooks hooks;
  ChatStreamProcessor p(std::move(hooks));
  p.feed(content(std::string(kAnswerMaxBytes, 'b')));
  EXPECT_FALSE(p.answer_cut()) << "exactly at the bound is whole";
  p.feed(content("c"));
  EXPECT_TRUE(p.answer_cut());
  EXPECT_FALSE(p.stopped()) << "the rest is read for its usage";
  EXPECT_FALSE(p.failure());
  // The note is already part of the reply although finish() has not been called.
  EXPECT_EQ(p.reply(), std::string(kAnswerMaxBytes, 'b') + std::string(kAnswerCutNote));
}

// A line, or the data lines of one event, held past their bound end the
// stream as a failure: nothing of it is held further, and the answer so far
// is not handed on as if the stream had ended.
TEST(ChatStreamProcessor, ALineOrAnEventPastItsBoundFailsTheStream) {
  // One byte more than a line may hold.
  const std::string past(kSseMaxLineBytes + 1, 'x');
  // Each line is about 1 MiB, far below the line bound, so just their sum can fail. At 16 MiB the
  // loop stops after 16 lines.
  std::string data_lines;
  // Appended piece by piece: a temporary built with operator+ makes GCC 12's
  // optimiser report a false -Warray-bounds overflow.
  while (data_lines.size() <= kSseMaxLineBytes)
    data_lines.append("data: ").append(size_t{1} << 20, 'd').append("\n");
  struct Case {
    const char* name;
    Strings pieces;
    // The text tells a line that is too long from an event that is too long, so the two limits
    // cannot be mistaken for each other.
    std::string failure;
  } cases[] = {
      {"a comment without its line end", {content("before"), ":", past}, "事件流的一行超过 16 MiB"},
      {"a comment in pieces",
       {content("before"), ":" + past.substr(0, 1000), past.substr(1000)},
       "事件流的一行超过 16 MiB"},
      {"a data line", {content("before"), "data: " + past + "\n\n"}, "事件流的一行超过 16 MiB"},
      {"data lines of one event",
       {content("before"), data_lines + "\n"},
       "事件流的一个事件超过 16 MiB"},
  };
  for (const Case& c : cases) {
    Strings handed;
    ChatStreamHooks hooks;
    hooks.on_answer_so_far = [&](const std::string& a) { handed.push_back(a); };
    ChatStreamProcessor p(std::move(hooks));
    for (const auto& piece : c.pieces) p.feed(piece);
    EXPECT_TRUE(p.stopped()) << c.name;
    ASSERT_TRUE(p.failure()) << c.name;
    EXPECT_EQ(*p.failure(), c.failure) << c.name;
    // Feeding and finishing after the failure must have no effect: neither "later" nor a repeat of
    // "before" may be handed on.
    p.feed(content("later"));
    p.finish();
    EXPECT_EQ(handed, (Strings{"before"})) << c.name;
  }
  // A line just at the bound is read.
  const Outcome got = run({":" + std::string(kSseMaxLineBytes - 1, 'y') + "\n\n", content("z")});
  EXPECT_EQ(got.reply, "z");
}

// Cuts each text in three at every pair of positions, empty parts included; "<skil" alone gives 21
// ways. The loop just compares two scans with each other, so the fixed results after it are what
// pin down the meaning.
TEST(SkillMarkers, IncrementalScanEqualsAWholeScan) {
  const Strings texts = {
      "<<skill:a>>",
      "<skill:>x",
      "<skill:a b>",
      "<skill:<skill:x>>",
      "<skil",
      "a<skill:",
      "<skill:abc",
      "<Skill:a><skill:A-_9>",
      "x<skill:a>y<skill:b>z<skill:a>",
      "<skill:中>",
      "<<<skill:q><",
  };
  for (const auto& t : texts) {
    Strings whole_names;
    const std::string whole = strip_skill_markers(t, &whole_names);
    for (size_t i = 0; i <= t.size(); ++i) {
      for (size_t j = i; j <= t.size(); ++j) {
        SkillMarkerScanner s;
        s.append(t.substr(0, i));
        s.append(t.substr(i, j - i));
        s.append(t.substr(j));
        // The text is read without any closing call, so an unfinished marker such as "<skil" must
        // already be part of it.
        ASSERT_EQ(s.cleaned(), whole) << t << " cut at " << i << "," << j;
        ASSERT_EQ(s.names(), whole_names) << t;
      }
    }
  }
  Strings names;
  // The marker inside "<<skill:a>>" goes and leaves "<>". A marker with no name is ordinary text,
  // and the second "a" is removed but not listed again.
  EXPECT_EQ(strip_skill_markers("<<skill:a>><skill:>x<skill:b>x<skill:a>", &names), "<><skill:>xx");
  EXPECT_EQ(names, (Strings{"a", "b"}));
  EXPECT_EQ(strip_skill_markers("<skill:<skill:x>>"), "<skill:>");
}

// Scanning again from the "<" on every append would read some 20 billion bytes over these 200,000
// calls. No time is measured, so such a slip would show as a very slow test.
TEST(SkillMarkers, ALongOpenNameStaysCheap) {
  SkillMarkerScanner s;
  s.append("a<skill:");
  for (int i = 0; i < 200000; ++i) s.append("n");
  s.append(">b");
  EXPECT_EQ(s.cleaned(), "ab");
  ASSERT_EQ(s.names().size(), 1u);
  EXPECT_EQ(s.names()[0].size(), 200000u);
}

// Holds the first recording open so that later posts have to wait, which makes the folding
// predictable instead of a race with the worker.
TEST(SkillCallQueue, RecordsInOrderOffTheCallersThreadAndFoldsWaitingRepeats) {
  SkillCallQueue q;
  std::mutex m;
  std::condition_variable cv;
  bool started = false;
  bool release = false;
  Strings done;
  // Atomic because the worker thread writes it and the test thread reads it.
  std::atomic<std::thread::id> worker{};
  // Makes a recording that notes its own name. The name is copied into the inner lambda because
  // the parameter is gone once this returns; the rest is held by reference, so the queue must be
  // drained before the test ends.
  auto rec = [&](std::string s) {
    return [&, s] {
      worker = std::this_thread::get_id();
      if (s == "block") {
        // This lock ends with the block, before the mutex is taken again below; a std::mutex must
        // not be locked twice by one thread.
        std::unique_lock lock(m);
        started = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
      }
      std::lock_guard lock(m);
      done.push_back(s);
    };
  };
  q.post("t", "block", rec("block"));
  {
    std::unique_lock lock(m);
    // Once this returns, the first recording is running and no longer waiting, which the folding
    // below depends on.
    cv.wait(lock, [&] { return started; });
  }
  // While the first one runs, repeats of a waiting pair fold into one.
  q.post("t", "a", rec("a"));
  q.post("t", "b", rec("b"));
  // The pair t and a is still waiting, so this post is dropped: the earlier recording keeps its
  // place and "a-again" never runs.
  q.post("t", "a", rec("a-again"));
  // Both parts of the pair count, so the same skill under "u" is an entry of its own.
  q.post("u", "a", rec("u-a"));
  // Its pair is running, not waiting, so it is queued anew. The name "block-2" keeps this
  // recording from stopping at the gate.
  q.post("t", "block", rec("block-2"));
  {
    std::lock_guard lock(m);
    EXPECT_TRUE(done.empty());  // post never waited for a recording
    // Set under the mutex so that the waiting worker cannot miss the change.
    release = true;
  }
  cv.notify_all();
  // Waits for the worker to get through the queue, so the results can be compared afterwards.
  q.drain();
  EXPECT_EQ(done, (Strings{"block", "a", "b", "u-a", "block-2"}));
  EXPECT_NE(worker.load(), std::this_thread::get_id());

  // Once recorded, the same pair is queued again; a throwing recording does not
  // stop the worker.
  q.post("t", "a", [] { throw std::runtime_error("x"); });
  // Posted behind the recording that throws, so it can run just when the worker has survived the
  // exception.
  q.post("t", "b", rec("b2"));
  q.drain();
  EXPECT_EQ(done.back(), "b2");
}

}  // namespace
}  // namespace tarnwick
