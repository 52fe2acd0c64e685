// Setting a value from the console, before any window or running copy is involved.
#include "app/console_command.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "db/database.h"
#include "db/settings.h"
#include "platform/paths.h"
#include "support/eventually.h"

namespace tarnwick {
namespace {

struct Outcome {
  // Empty when the arguments were not meant for the console, so that the program should start as
  // usual; otherwise the exit code.
  std::optional<int> code;
  std::string out, err;
};

// Standard input is a pipe that carries `input` and then ends.
Outcome run(std::vector<std::string> args, const std::string& input = "") {
  // Tests list only what follows the program name, which the command expects as the first
  // argument.
  args.insert(args.begin(), "tarnwick");
  int p[2];
  EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
  // Past the pipe's buffer only while the command reads.
  std::thread feeder([&input, fd = p[1]] {
    // A write to a pipe may take only part of the data, so the loop goes on from what was
    // accepted.
    for (size_t done = 0; done < input.size();) {
      ssize_t n = ::write(fd, input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(fd);
  });
  std::ostringstream out, err;
  Outcome o;
  o.code = run_console_command(args, p[0], out, err);
  ::close(p[0]);
  // The join has to follow the close above: with the read end still open, a feeder blocked on a
  // full pipe would have nothing to wake it.
  feeder.join();
  o.out = out.str();
  o.err = err.str();
  return o;
}

// Opens the database again from the data folder, so a test sees what the command really saved. An
// empty optional means the key was never stored, which differs from a stored empty string.
std::optional<std::string> stored(const std::string& key) {
  auto db = Database::init(*app_data_dir());
  EXPECT_TRUE(db.ok()) << db.error();
  auto v = get_setting(**db, key);
  EXPECT_TRUE(v.ok());
  return *v;
}

const std::vector<std::string> kCredentials = {"skills_upload_password", "skills_upload_user",
                                               "feedback_password", "feedback_user"};

TEST(ConsoleCommand, SetSettingWritesTheStoreAndKeepsTheValueOffTheConsole) {
  // Only the first "=" separates key and value, so the key is skills_upload_host and the value
  // "up=load.example" keeps its own sign.
  Outcome o = run({"--set-setting", "skills_upload_host=up=load.example"});
  EXPECT_EQ(o.code, 0);
  // The exact match also shows that the value is not repeated on the console; only the key is
  // named.
  EXPECT_EQ(o.out, "skills_upload_host 已保存\n");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(stored("skills_upload_host"), "up=load.example");

  // Nothing after the "=" is still a value: the key is stored with an empty string, not refused or
  // removed.
  o = run({"--set-setting", "web_base_url="});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(stored("web_base_url"), "");
}

// A value on the command line is in /proc/<pid>/cmdline for every account and
// in the shell's history.
TEST(ConsoleCommand, CredentialsAreRefusedOnTheCommandLineAndReadFromStandardInput) {
  for (const auto& key : kCredentials) {
    // Standard input holds a line here to show that a refused command does not fall back on it;
    // nothing may be stored from either source.
    Outcome o = run({"--set-setting", key + "=s3cret"}, "ignored\n");
    EXPECT_EQ(o.code, 2) << key;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, key +
                         " 不能写在命令行上（其他账户可从进程列表读到，shell "
                         "也会记入历史）：请运行 tarnwick --set-setting " +
                         key + "，再从标准输入输入值\n");
    // This loop must run before the table below, which stores feedback_password; afterwards that
    // key would no longer be absent.
    EXPECT_EQ(stored(key), std::nullopt) << key;
  }

  struct Case {
    std::string input;
    std::string value;
  };
  // The value is the first line without its ending, LF or CRLF. Later lines are dropped, an "="
  // has no special meaning, input that ends without a line feed counts as a line, and a lone line
  // feed gives an empty value.
  for (const auto& c : std::vector<Case>{{"pa=ss word\nsecond line\n", "pa=ss word"},
                                         {"crlf\r\n", "crlf"},
                                         {"no line feed", "no line feed"},
                                         {"\n", ""}}) {
    Outcome o = run({"--set-setting", "feedback_password"}, c.input);
    EXPECT_EQ(o.code, 0) << c.input << o.err;
    EXPECT_EQ(o.out, "feedback_password 已保存\n");
    EXPECT_EQ(o.err, "");  // no prompt when nobody types
    EXPECT_EQ(stored("feedback_password"), c.value) << c.input;
  }
}

TEST(ConsoleCommand, AnInputWithoutAValueStoresNothing) {
  // Stores a known value first, so that the last check can tell that neither failed attempt
  // replaced it.
  ASSERT_EQ(run({"--set-setting", "skills_upload_user"}, "kept\n").code, 0);
  // No bytes at all is not the same as an empty line: a lone "\n" stores an empty value, while
  // this fails with code 1.
  Outcome o = run({"--set-setting", "skills_upload_user"}, "");
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "未从标准输入读到 skills_upload_user 的值，未保存\n");

  // The line is 65,537 bytes, one past 64 KiB, and is refused rather than cut. With its line feed
  // it also exceeds the usual pipe buffer, which is why run() feeds the pipe from a thread.
  o = run({"--set-setting", "skills_upload_user"}, std::string(64 * 1024 + 1, 'x') + "\n");
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "skills_upload_user 的值过长，未保存\n");
  EXPECT_EQ(stored("skills_upload_user"), "kept");
}

// Typed at a terminal: the value is not echoed, and the terminal gets its echo
// back once the line is read.
TEST(ConsoleCommand, ATerminalDoesNotEchoTheCredential) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  // The command reads from the slave end as its terminal, while the test holds the master end,
  // where it types and later sees whatever was echoed.
  int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  auto echo_on = [slave] {
    struct termios t;
    EXPECT_EQ(::tcgetattr(slave, &t), 0);
    return (t.c_lflag & ECHO) != 0;
  };
  // If echo were off from the start, the typist would not wait for the command and the check after
  // the run would prove nothing.
  ASSERT_TRUE(echo_on());

  // Typed only once the echo is off, as a person at the prompt would.
  std::thread typist([&] {
    if (test::eventually([&] { return !echo_on(); })) {
      const char line[] = "typed s3cret\n";
      EXPECT_EQ(::write(master, line, sizeof line - 1), static_cast<ssize_t>(sizeof line - 1));
    } else {
      const char eof = 4;  // ends the read, so a failing test does not hang
      EXPECT_EQ(::write(master, &eof, 1), 1);
    }
  });
  std::ostringstream out, err;
  auto code =
      run_console_command({"tarnwick", "--set-setting", "skills_upload_password"}, slave, out, err);
  typist.join();
  EXPECT_EQ(code, 0) << err.str();
  EXPECT_EQ(err.str(), "skills_upload_password 的值（输入不回显）: ");
  EXPECT_EQ(stored("skills_upload_password"), "typed s3cret");
  EXPECT_TRUE(echo_on());

  std::string echoed;
  char buf[256];
  pollfd readable{master, POLLIN, 0};
  // A read on the master would block once everything is drained, so 100 ms without data counts as
  // the end of the output.
  while (::poll(&readable, 1, 100) > 0) {
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    echoed.append(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(echoed.find("s3cret"), std::string::npos) << echoed;
  ::close(slave);
  ::close(master);
}

TEST(ConsoleCommand, OtherCommandLinesStartTheProgramAndBadFormsAreRefused) {
  // None of these begins with --set-setting, so no exit code comes back. A bare KEY=VALUE is not
  // taken as a setting either.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"tarnwick://install?slug=x"}, {"--other"}, {"web_base_url=x"}}) {
    EXPECT_EQ(run(args).code, std::nullopt) << (args.empty() ? "" : args[0]);
  }
  // A key without "=" is valid only for the credentials, so "web_base_url" alone is a usage error
  // even though a line waits on standard input. An empty key and surplus arguments are refused as
  // well, also after a credential key.
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"--set-setting"},
                                             {"--set-setting", "novalue"},
                                             {"--set-setting", "web_base_url"},
                                             {"--set-setting", "=v"},
                                             {"--set-setting", "a=1", "b=2"},
                                             {"--set-setting", "feedback_user", "extra"}}) {
    Outcome o = run(args, "x\n");
    EXPECT_EQ(o.code, 2) << args.back();
    EXPECT_EQ(o.err, "用法: tarnwick --set-setting KEY=VALUE\n");
    EXPECT_EQ(o.out, "");
  }
}

}  // namespace
}  // namespace tarnwick
