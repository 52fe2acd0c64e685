// The writer the kill trials shoot at: rewrites one tool's configuration through
// the real writer, alternating between two providers, until it is killed. It
// reports on stdout once the first rewrite is complete, so that every kill lands
// inside the loop and not in the program's start.
//   fault_config_writer <tool id> <base url A> <key A> <base url B> <key B>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/env.h"
#include "config_writer/tool_config.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s TOOL URL_A KEY_A URL_B KEY_B\n", argv[0]);
    return 2;
  }
  const std::string tool = argv[1];
  const std::string url[2] = {argv[2], argv[4]};
  const std::string key[2] = {argv[3], argv[5]};
  for (unsigned long n = 0;; ++n) {
    auto st = tarnwick::write_tool_provider_config(tool, url[n % 2], key[n % 2]);
    if (!st) {
      std::fprintf(stderr, "write failed: %s\n", st.error().c_str());
      return 1;
    }
    if (n == 0 && ::write(STDOUT_FILENO, "r", 1) != 1) return 1;
  }
}
