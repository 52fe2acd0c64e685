// bench_skills gen <zip> <files> <total-bytes> [<largest-member-bytes>]
// bench_skills install <zip> <app-data-dir> <slug>
// bench_skills download <search-base> <app-data-dir> <slug>   a market install
// bench_skills rss <command> [args...]   peak RSS of the command, in KiB
#include <archive.h>
#include <archive_entry.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "skills/local_install.h"
#include "skills/skill_download.h"

namespace {

// Text that deflates about 3:1, like source files and documents do.
std::string member(std::mt19937_64& rng, size_t size) {
  static const char* words[] = {"skill ", "agent ", "model ",  "token ", "return ",
                                "value ", "const ", "struct ", "{\n",    "}\n",
                                "int ",   "// ",    "0x",      "9f"};
  std::string s;
  s.reserve(size + 16);
  // The text can run past the size by at most 11 bytes (a 7-character word plus 5 digits started
  // at size - 1), which the 16 spare bytes reserved above absorb without a reallocation; resize
  // then cuts it to the exact length.
  while (s.size() < size) {
    s += words[rng() % 14];
    if (rng() % 7 == 0) s += std::to_string(rng() % 100000);
  }
  s.resize(size);
  return s;
}

// Callers must pass more than 2 files and a total of at least largest + 64, because the sizes are
// unsigned and the remainder is divided by files - 2. The total counts uncompressed bytes, so the
// archive itself comes out smaller.
int gen(const char* path, uint64_t files, uint64_t total, uint64_t largest) {
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_zip_set_compression_deflate(a);
  if (archive_write_open_filename(a, path) != ARCHIVE_OK) {
    std::fprintf(stderr, "%s\n", archive_error_string(a));
    return 1;
  }
  // The fixed seed gives the same names and contents on every run, so figures from different runs
  // compare the same archive.
  std::mt19937_64 rng(42);
  uint64_t rest = total - largest - 64;
  // With 5000 files, a total of 104857600 and a largest member of 1048576, rest is 103808960 and
  // each small file gets 20770 bytes; the 500 left over are dropped.
  uint64_t each = rest / (files - 2);
  archive_entry* e = archive_entry_new();
  for (uint64_t i = 0; i < files; ++i) {
    std::string name, data;
    if (i == 0) {
      name = "skill/SKILL.md";
      data = "# Bench Skill\n\nFive thousand files.\n";
    } else if (i == 1) {
      name = "skill/assets/large.bin";
      data = member(rng, largest);
    } else {
      // The index in the file name keeps paths unique while i % 50 spreads them over 50 folders.
      name = "skill/src/d" + std::to_string(i % 50) + "/f" + std::to_string(i) + ".txt";
      data = member(rng, each);
    }
    // One entry object serves all members, so the fields of the previous one are wiped first.
    archive_entry_clear(e);
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
    archive_write_header(a, e);
    archive_write_data(a, data.data(), data.size());
  }
  archive_entry_free(e);
  archive_write_close(a);
  archive_write_free(a);
  return 0;
}

int install(const char* zip, const char* app_data, const char* slug) {
  auto r = tarnwick::install_local_skill(std::filesystem::path(app_data) / "skills", zip, slug);
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 1;
  }
  return 0;
}

int download(const char* search_base, const char* app_data, const char* slug) {
  tarnwick::SkillFetchContext ctx;
  ctx.skills_dir = std::filesystem::path(app_data) / "skills";
  ctx.search_base = search_base;
  ctx.timeout = std::chrono::minutes(10);
  auto r = tarnwick::install_skill(ctx, slug);
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 1;
  }
  return 0;
}

int rss(char** argv) {
  pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[0], argv);
    // Reached only when execvp fails; _exit leaves without flushing stdio buffers copied from the
    // parent.
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  // wait4 reports the usage of this one child, so the benchmark's own memory stays out of the
  // figure.
  wait4(pid, &status, 0, &ru);
  std::printf("%ld\n", ru.ru_maxrss);
  // A command killed by a signal has no exit code and is reported as 1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "gen" && argc >= 5) {
    uint64_t largest = argc > 5 ? std::strtoull(argv[5], nullptr, 10) : 1 << 20;
    return gen(argv[2], std::strtoull(argv[3], nullptr, 10), std::strtoull(argv[4], nullptr, 10),
               largest);
  }
  if (cmd == "install" && argc == 5) return install(argv[2], argv[3], argv[4]);
  if (cmd == "download" && argc == 5) return download(argv[2], argv[3], argv[4]);
  // argv ends with a null pointer, so the tail from index 2 is already a valid argument vector for
  // execvp.
  if (cmd == "rss" && argc >= 3) return rss(argv + 2);
  std::fprintf(stderr, "usage: bench_skills gen|install|download|rss ...\n");
  return 2;
}
