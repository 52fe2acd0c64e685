// Two real copies of a small program that uses the guard: this test binary
// started again in a child mode, without any display.
#include "shell/single_instance.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

#include "process/runner.h"
#include "support/sandbox.h"

namespace fs = std::filesystem;

namespace tarnwick::shell {
namespace {

// Being set turns this binary into a child; the value is the directory the guard works in.
constexpr const char* kChildDir = "TARNWICK_SI_CHILD_DIR";

// Child mode: "first" then one line per hand-over ("cwd|arg|arg..."), or "handed".
[[maybe_unused]] const bool child_ran = [] {
  // This runs during static initialisation, before main, so a child never reaches the tests: each
  // path past this check ends in _Exit.
  const char* dir = std::getenv(kChildDir);
  if (!dir) return false;
  int argc = 1;
  char name[] = "si-child";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  std::vector<std::string> args = {"/opt/My Apps/tarnwick"};
  // Splits at '|'. An empty piece between two bars is kept as an empty argument, but a bar at the
  // very end adds nothing, since the loop stops at the terminating zero.
  for (const char* extra = std::getenv("TARNWICK_SI_ARGS"); extra && *extra;) {
    const char* bar = std::strchr(extra, '|');
    args.emplace_back(extra, bar ? bar - extra : std::strlen(extra));
    extra = bar ? bar + 1 : nullptr;
  }
  SingleInstance guard{fs::path(dir)};
  auto outcome = guard.acquire({args, "/work dir"});
  if (outcome == SingleInstance::Outcome::HandedOver) {
    // endl is needed for its flush: _Exit writes out no buffered output, and the parent would wait
    // for a line that never comes.
    std::cout << "handed" << std::endl;
    std::_Exit(0);
  }
  if (outcome != SingleInstance::Outcome::First) std::_Exit(3);
  guard.listen([](HandOver h) {
    std::string line = h.cwd;
    for (const auto& a : h.args) line += "|" + a;
    std::cout << line << std::endl;
  });
  // Printed only after listen, so a parent that has read this line knows the handler is in place.
  std::cout << "first" << std::endl;
  app.exec();
  std::_Exit(0);
}();

std::string self_path() { return fs::read_symlink("/proc/self/exe").string(); }

Child start(const fs::path& dir, const std::string& args) {
  ProcessSpec spec;
  spec.argv = {self_path()};
  spec.env_set = {{kChildDir, dir.string()}, {"TARNWICK_SI_ARGS", args}};
  ChildStdio io;
  io.out = StdioMode::Pipe;
  auto c = spawn_child(spec, io);
  EXPECT_TRUE(c) << (c ? "" : c.error());
  return std::move(*c);
}

// Reads one line from the child's stdout, waiting at most 10 s.
std::string read_line(Child& c) {
  // Takes one byte at a time, so that a following line stays in the pipe for the next call. The
  // short poll lets the deadline be checked again; a closed pipe also ends in the "<timeout>"
  // text, with whatever had arrived before it.
  std::string line;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{c.stdout_fd(), POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char ch;
    if (::read(c.stdout_fd(), &ch, 1) != 1) break;
    if (ch == '\n') return line;
    line.push_back(ch);
  }
  return line + "<timeout>";
}

int exit_of(Child& c) {
  // A child without an exit code gives -1, which fails the comparison with 0.
  auto code = exit_code_of(c.wait());
  return code ? *code : -1;
}

TEST(SingleInstance, SecondCopyHandsItsArgumentsOverAndEndsWithZero) {
  fs::path dir = test::make_temp_dir("si");
  Child first = start(dir, "");
  ASSERT_EQ(read_line(first), "first");

  // The last argument is a single space; it must arrive untrimmed, as the end of the expected line
  // shows.
  Child second = start(dir, "tarnwick://install?slug=a|--flag|tarnwick://install?slug=b| ");
  EXPECT_EQ(read_line(second), "handed");
  EXPECT_EQ(exit_of(second), 0);
  EXPECT_EQ(read_line(first),
            "/work dir|/opt/My Apps/tarnwick|tarnwick://install?slug=a|--flag|"
            "tarnwick://install?slug=b| ");

  // The socket is private to the user.
  auto sock = dir / ("com.tarnwick.cn.app-" + std::to_string(::getuid()) + ".sock");
  EXPECT_EQ(fs::status(sock).permissions() & (fs::perms::group_all | fs::perms::others_all),
            fs::perms::none);

  // A second copy while the first is stopped (as if busy) still ends at once.
  ASSERT_TRUE(first.kill(SIGSTOP));
  // The stopped process cannot answer, so the hand-over must finish without a reply. The message
  // waits and is printed after SIGCONT.
  Child third = start(dir, "x");
  EXPECT_EQ(read_line(third), "handed");
  EXPECT_EQ(exit_of(third), 0);
  ASSERT_TRUE(first.kill(SIGCONT));
  EXPECT_EQ(read_line(first), "/work dir|/opt/My Apps/tarnwick|x");

  (void)first.kill(SIGKILL);
  first.wait();
}

TEST(SingleInstance, ANewStartRecoversTheSocketOfAKilledCopy) {
  fs::path dir = test::make_temp_dir("si");
  Child first = start(dir, "");
  ASSERT_EQ(read_line(first), "first");
  // SIGKILL leaves the copy no chance to remove its socket, so the next start finds a stale one in
  // the same directory and must still become the first.
  ASSERT_TRUE(first.kill(SIGKILL));
  first.wait();

  Child again = start(dir, "");
  ASSERT_EQ(read_line(again), "first");
  Child second = start(dir, "y");
  EXPECT_EQ(read_line(second), "handed");
  EXPECT_EQ(read_line(again), "/work dir|/opt/My Apps/tarnwick|y");
  (void)again.kill(SIGKILL);
  again.wait();
}

TEST(SingleInstance, MessagesAreDecodedExactlyAndOversizeIsRefused) {
  // An empty argument, a byte that is not UTF-8 and a zero byte inside an argument must all
  // survive the round trip.
  HandOver h{{"/p", "", std::string("\xff\x00z", 3)}, "/c"};
  std::string bytes = encode_hand_over(h);
  bool bad = false;
  // A message may arrive in parts, so each proper prefix, the empty one included, means "wait for
  // more" and must not set bad.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    EXPECT_FALSE(decode_hand_over(bytes.substr(0, cut), &bad)) << cut;
    EXPECT_FALSE(bad) << "an incomplete message is not malformed: " << cut;
  }
  auto got = decode_hand_over(bytes, &bad);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->args, h.args);
  EXPECT_EQ(got->cwd, "/c");

  // A wrong beginning is malformed at once, however short, and so is one byte too many after a
  // whole message.
  EXPECT_FALSE(decode_hand_over("HTTP/1.1", &bad));
  EXPECT_TRUE(bad);
  EXPECT_FALSE(decode_hand_over(bytes + "x", &bad));
  EXPECT_TRUE(bad);
  // The argument alone fills kMaxHandOverBytes, so the encoded message is over the limit.
  HandOver big{{std::string(kMaxHandOverBytes, 'a')}, ""};
  EXPECT_FALSE(decode_hand_over(encode_hand_over(big), &bad));
  EXPECT_TRUE(bad);
}

}  // namespace
}  // namespace tarnwick::shell
