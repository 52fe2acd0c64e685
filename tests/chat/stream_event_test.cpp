// The reader of one streamed event: what it takes of a payload, that a member
// named twice counts as its last occurrence (as in a parsed tree), and that an
// event costs about its size whatever its shape. The cost is counted as the
// bytes this thread asks the allocator for, so this binary's operator new is
// the g_count_allocations one below.
#include "chat/stream_event.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>

#include "chat/chat_stream.h"

namespace {

// The peak of what this thread holds from the allocator while counting, over
// what it held when counting began.
thread_local bool g_count_allocations = false;
thread_local long g_held_bytes = 0;
thread_local long g_peak_bytes = 0;

void* counted_allocate(size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  if (g_count_allocations) {
    g_held_bytes += static_cast<long>(malloc_usable_size(p));
    g_peak_bytes = std::max(g_peak_bytes, g_held_bytes);
  }
  return p;
}

void counted_free(void* p) {
  if (p && g_count_allocations) g_held_bytes -= static_cast<long>(malloc_usable_size(p));
  std::free(p);
}

}  // namespace

void* operator new(size_t n) { return counted_allocate(n); }
void* operator new[](size_t n) { return counted_allocate(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, size_t) noexcept { counted_free(p); }
void operator delete[](void* p, size_t) noexcept { counted_free(p); }
// The library's temporary buffers (a stable sort's) come from the nothrow
// forms and go back through the plain delete: every form that pairs with the
// replaced delete is replaced too, or a sanitizer sees its own new freed here.
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  try {
    return counted_allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  try {
    return counted_allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p, const std::nothrow_t&) noexcept { counted_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { counted_free(p); }

namespace tarnwick {
namespace {

// The most this thread held at once from the allocator while `f` ran.
template <class F>
size_t peak_bytes_of(F&& f) {
  g_held_bytes = g_peak_bytes = 0;
  g_count_allocations = true;
  f();
  g_count_allocations = false;
  return static_cast<size_t>(g_peak_bytes);
}

StreamEvent event_with_content(std::string text) {
  StreamEvent e;
  e.content = std::move(text);
  return e;
}

TEST(StreamEvent, TakesTheFirstChoicesContentCallsAndUsage) {
  StreamEvent calls;
  calls.function_names = {"skill_a", "b"};
  StreamEvent usage;
  usage.prompt_tokens = 5;
  usage.completion_tokens = -7;
  usage.total_tokens = 9223372036854775807;
  StreamEvent none;
  struct Case {
    const char* payload;
    std::optional<StreamEvent> want;
  };
  const Case cases[] = {
      {R"({"choices":[{"delta":{"content":"hi","role":"assistant"}},{"delta":{"content":"no"}}]})",
       event_with_content("hi")},
      {R"( {"id":"x","choices":[{"index":0,"delta":{"content":""}}]} )", event_with_content("")},
      {R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"name":"skill_a","arguments":"{}"}},)"
       R"({"function":{"arguments":""}},{"function":{"name":5}},7,{"function":{"name":"b"}}]}}]})",
       calls},
      {R"({"choices":[],"usage":{"prompt_tokens":5,"completion_tokens":-7,"total_tokens":9223372036854775807}})",
       usage},
      // Not integers of 64 signed bits: absent.
      {R"({"usage":{"prompt_tokens":1.5,"completion_tokens":null,"total_tokens":9223372036854775808}})",
       none},
      {R"({"usage":3,"choices":{"delta":{"content":"x"}}})", none},
      // Only where a turn looks: the first choice's delta, the top's usage.
      {R"({"choices":[1,{"delta":{"content":"x"}}],"x":{"usage":{"total_tokens":1}}})", none},
      {R"({"choices":[{"message":{"content":"x"},"delta":{"other":{"content":"y"}}}]})", none},
      {R"([{"choices":[{"delta":{"content":"x"}}]}])", none},
      {R"({"choices":[{"delta":{"content":5,"tool_calls":{"function":{"name":"a"}}}}]})", none},
      {"\"text\"", none},
      // Not one JSON value.
      {R"({"choices":[{"delta":{"content":"x"}}]} {})", std::nullopt},
      {R"({"choices":[{"delta":{"content":"x"}})", std::nullopt},
      {"", std::nullopt},
      {"nope", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_stream_event(c.payload), c.want) << c.payload;
}

TEST(StreamEvent, AMemberNamedTwiceCountsAsItsLast) {
  const auto read = [](const char* payload) { return read_stream_event(payload).value(); };
  EXPECT_EQ(
      read(R"({"choices":[{"delta":{"content":"a"}}],"choices":[{"delta":{"content":"b"}}]})"),
      event_with_content("b"));
  EXPECT_EQ(read(R"({"choices":[{"delta":{"content":"a"}}],"choices":[]})"), StreamEvent{});
  EXPECT_EQ(read(R"({"choices":[{"delta":{"content":"a"},"delta":{"role":"x"}}]})"), StreamEvent{});
  EXPECT_EQ(read(R"({"choices":[{"delta":{"content":"a","content":null}}]})"), StreamEvent{});
  EXPECT_EQ(
      read(
          R"({"choices":[{"delta":{"tool_calls":[{"function":{"name":"a"}}],"tool_calls":[{"function":{"name":"b"}}]}}]})")
          .function_names,
      (std::vector<std::string>{"b"}));
  EXPECT_EQ(
      read(
          R"({"choices":[{"delta":{"tool_calls":[{"function":{"name":"a","name":1}},{"function":{"name":"b"},"function":{}}]}}]})")
          .function_names,
      std::vector<std::string>{});
  StreamEvent total;
  total.total_tokens = 4;
  EXPECT_EQ(read(R"({"usage":{"total_tokens":3,"prompt_tokens":1},"usage":{"total_tokens":4}})"),
            total);
  EXPECT_EQ(read(R"({"usage":{"total_tokens":3,"total_tokens":1.0}})"), StreamEvent{});
}

TEST(StreamEvent, UsageOnlyReadsPastContentAndCalls) {
  StreamEvent usage;
  usage.total_tokens = 3;
  EXPECT_EQ(
      read_stream_event(
          R"({"choices":[{"delta":{"content":"x","tool_calls":[{"function":{"name":"a"}}]}}],"usage":{"total_tokens":3}})",
          StreamEventPart::UsageOnly),
      usage);
  EXPECT_EQ(read_stream_event("{\"choices\":", StreamEventPart::UsageOnly), std::nullopt);
}

TEST(StreamEvent, DepthAndCallsAreBounded) {
  const auto nested = [](size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  EXPECT_TRUE(read_stream_event(nested(kStreamEventMaxDepth)));
  EXPECT_EQ(read_stream_event(nested(kStreamEventMaxDepth + 1)), std::nullopt);
  EXPECT_EQ(read_stream_event(R"({"a":)" + nested(kStreamEventMaxDepth) + "}"), std::nullopt);

  std::string calls = R"({"choices":[{"delta":{"tool_calls":[)";
  for (size_t i = 0; i < kStreamEventMaxCalls + 10; ++i)
    calls += R"({"function":{"name":"f)" + std::to_string(i) + R"("}},)";
  calls += R"({}]}}]})";
  const auto got = read_stream_event(calls);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->function_names.size(), kStreamEventMaxCalls);
  EXPECT_EQ(got->function_names.back(), "f" + std::to_string(kStreamEventMaxCalls - 1));
}

// However it nests or repeats, an event costs a small multiple of its size to
// read, through the whole stream processor too: a parsed tree of the first two
// held 35 to 80 times it.
TEST(StreamEvent, AnEventCostsAboutItsSize) {
  const size_t size = size_t{4} << 20;
  std::string open(size, '[');
  std::string empties = "[";
  while (empties.size() < size) empties += "{},";
  empties += "{}]";
  std::string long_text =
      R"({"choices":[{"delta":{"content":")" + std::string(size, 'x') + "\"}}]}";
  for (const std::string* payload : {&open, &empties, &long_text}) {
    const size_t read = peak_bytes_of([&] { (void)read_stream_event(*payload); });
    EXPECT_LT(read, 6 * payload->size()) << payload->substr(0, 20);

    const std::string event = "data: " + *payload + "\n\n";
    size_t answered = 0;
    const size_t processed = peak_bytes_of([&] {
      ChatStreamHooks hooks;
      hooks.on_answer_so_far = [&](const std::string& a) { answered = a.size(); };
      ChatStreamProcessor p(std::move(hooks));
      p.feed(event);
      p.finish();
    });
    EXPECT_LT(processed, 8 * payload->size()) << payload->substr(0, 20);
    EXPECT_EQ(answered, payload == &long_text ? size : 0u);
  }
}

}  // namespace
}  // namespace tarnwick
