// A tool's configuration file of any shape, searched for a member's value the
// way the summary of a tool's current configuration does it. The value and its
// masked form go to the page, so both must be valid UTF-8 whatever the file
// holds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/utf8.h"
#include "config_writer/config_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnwick;
  std::string_view all(reinterpret_cast<const char*>(data), size);
  // Up to the first newline: the member name; the rest: the file.
  size_t nl = all.find('\n');
  std::string_view name =
      nl == std::string_view::npos ? std::string_view("apiKey") : all.substr(0, nl);
  std::string_view content = nl == std::string_view::npos ? all : all.substr(nl + 1);
  for (std::string_view n : {name, std::string_view("ANTHROPIC_BASE_URL"), std::string_view("")}) {
    auto v = read_config_value(content, n);
    if (v && !is_valid_utf8(*v)) __builtin_trap();
    if (!is_valid_utf8(mask_api_key(v ? *v : std::string(content.substr(0, 64))))) __builtin_trap();
  }
  return 0;
}
