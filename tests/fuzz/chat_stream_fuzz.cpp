// A provider's streamed answer, cut into pieces anywhere. Whatever arrives, the
// cleaned text handed to the window must stay valid UTF-8 and the processor
// must keep going to the end of the body.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "chat/chat_stream.h"
#include "common/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnwick;
  if (size == 0) return 0;
  // The first byte decides where the body is cut, so the same bytes are tried
  // in many piece patterns.
  const size_t stride = 1 + data[0] % 17;
  std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  ChatStreamHooks hooks;
  hooks.on_answer_so_far = [](const std::string& answer) {
    if (!is_valid_utf8(answer)) __builtin_trap();
  };
  hooks.on_skill_call = [](const std::string& skill) {
    if (!is_valid_utf8(skill)) __builtin_trap();
  };
  hooks.on_payload = [](std::string_view) {};
  ChatStreamProcessor proc(std::move(hooks), {{"use_skill_pdf", "pdf"}, {"run", "runner"}});
  size_t pos = 0;
  while (pos < body.size()) {
    size_t n = std::min(stride + pos % 5, body.size() - pos);
    proc.feed(body.substr(pos, n));
    pos += n;
  }
  proc.finish();
  if (!is_valid_utf8(proc.reply())) __builtin_trap();
  return 0;
}
