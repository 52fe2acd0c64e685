// Cost per token of the chat stream processor as the answer grows. Each token
// is one SSE event delivered as its own body piece, the way providers stream;
// every 200th token carries a skill marker, every 1000th splits one across two
// tokens, and one event in eight is cut inside a UTF-8 character.
//
// Prints, per answer length, the nanoseconds per token of the processor
// (events, markers, usage, recordings), of the processor plus a chat_token
// payload per token (the whole cleaned answer so far, copied into the event),
// and of the processor with the payloads paced as a turn sends them (the
// newest at the end), then the ratio 100k/1k for each.
// The second grows with the answer because every event carries the whole
// answer; pacing is what keeps a turn from paying it per token.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "chat/answer_pacer.h"
#include "chat/chat_stream.h"

namespace {

using namespace tarnwick;
using Clock = std::chrono::steady_clock;

std::vector<std::string> synthetic_stream(size_t tokens) {
  static const char* words[] = {"你好", "world", "，", " the", "数据", " stream", "。", "\n"};
  std::vector<std::string> pieces;
  pieces.reserve(tokens + 2);
  std::string carry;
  for (size_t i = 0; i < tokens; ++i) {
    std::string text = words[i % 8];
    if (i % 200 == 199) text += "<skill:web-search>";
    if (i % 1000 == 998) text += "<skill:no";
    if (i % 1000 == 999) text = "tes>" + text;
    std::string event =
        "data: " + json{{"choices", json::array({{{"delta", {{"content", text}}}}})}}.dump() +
        "\n\n";
    event = carry + event;
    carry.clear();
    if (i % 8 == 0 && text.rfind("你好", 0) == 0) {
      // Cut inside the first character of the content: "你" is three bytes.
      const size_t at = event.find("你") + 1;
      carry = event.substr(at);
      event.resize(at);
    }
    pieces.push_back(std::move(event));
  }
  if (!carry.empty()) pieces.push_back(carry);
  pieces.push_back(
      "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":10,\"completion_tokens\":5,"
      "\"total_tokens\":15}}\n\ndata: [DONE]\n\n");
  return pieces;
}

struct Figures {
  double ns_per_token = 0;
  size_t reply_bytes = 0;
  size_t calls = 0;
};

enum class Payload { None, PerToken, Paced };

Figures measure(const std::vector<std::string>& pieces, size_t tokens, Payload payloads,
                int rounds) {
  Figures best;
  best.ns_per_token = 1e300;
  for (int r = 0; r < rounds; ++r) {
    size_t calls = 0;
    size_t sink = 0;
    ChatStreamHooks hooks;
    const std::string* answer_so_far = nullptr;
    AnswerPacer pacer(tarnwick::system_clock(), kAnswerPace, [&] {
      ojson payload{{"content", *answer_so_far}};
      sink += payload["content"].get_ref<const std::string&>().size();
    });
    if (payloads == Payload::PerToken) {
      hooks.on_answer_so_far = [&](const std::string& answer) {
        ojson payload{{"content", answer}};
        sink += payload["content"].get_ref<const std::string&>().size();
      };
    } else if (payloads == Payload::Paced) {
      hooks.on_answer_so_far = [&](const std::string& answer) {
        answer_so_far = &answer;
        pacer.changed(answer.size());
      };
    } else {
      hooks.on_answer_so_far = [&](const std::string& answer) { sink += answer.size(); };
    }
    hooks.on_skill_call = [&](const std::string&) { ++calls; };
    hooks.on_payload = [&](std::string_view p) { sink += p.size(); };
    const auto t0 = Clock::now();
    ChatStreamProcessor p(std::move(hooks));
    for (const auto& piece : pieces) p.feed(piece);
    p.finish();
    pacer.flush();
    const auto t1 = Clock::now();
    const double ns = std::chrono::duration<double, std::nano>(t1 - t0).count() / tokens;
    if (ns < best.ns_per_token) best = {ns, p.reply().size(), calls};
    if (sink == 0) std::printf("unexpected: nothing streamed\n");
  }
  return best;
}

}  // namespace

int main() {
  const size_t sizes[] = {1000, 10000, 100000};
  double first[3] = {}, last[3] = {};
  std::printf("%-8s %14s %22s %20s %12s %12s\n", "tokens", "ns/token", "ns/token (+payload)",
              "ns/token (+paced)", "reply bytes", "skill calls");
  for (size_t n : sizes) {
    const auto pieces = synthetic_stream(n);
    const int rounds = n >= 100000 ? 3 : 15;
    const Figures core = measure(pieces, n, Payload::None, rounds);
    const Figures full = measure(pieces, n, Payload::PerToken, n >= 100000 ? 1 : 5);
    const Figures paced = measure(pieces, n, Payload::Paced, rounds);
    std::printf("%-8zu %14.1f %22.1f %20.1f %12zu %12zu\n", n, core.ns_per_token, full.ns_per_token,
                paced.ns_per_token, core.reply_bytes, core.calls);
    const double row[3] = {core.ns_per_token, full.ns_per_token, paced.ns_per_token};
    for (int i = 0; i < 3; ++i) {
      if (n == sizes[0]) first[i] = row[i];
      last[i] = row[i];
    }
  }
  std::printf(
      "ratio 100k/1k: processor %.2fx (aim: close to 1.00x), with payload %.2fx, paced %.2fx\n",
      last[0] / first[0], last[1] / first[1], last[2] / first[2]);
  return 0;
}
