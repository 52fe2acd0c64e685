/*
 * Checks the two readers that return a file as text or as base64, by running both on files made in
 * a fresh temporary folder. The first test is about content: bytes that come back unchanged,
 * invalid UTF-8, an empty file and a missing one. The second is about what may be read at all and
 * how much of it, and puts one table of paths through both readers, because the cause text is the
 * same and only the prefix before it differs.
 */
#include "app/attachment_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/sandbox.h"
#include "support/special_files.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

void put_file(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

TEST(FileReaders, TextAndBase64) {
  auto dir = test::make_temp_dir("read");
  put_file(dir / "bom.txt", "\xEF\xBB\xBFline\r\n");
  put_file(dir / "bad.txt", "\xff");
  put_file(dir / "empty.bin", "");
  // The length is given because the data starts with a NUL; built from the bare literal, the
  // string would be empty.
  put_file(dir / "bin", std::string("\0\x01\xfe\xff", 4));

  EXPECT_EQ(*read_file_text((dir / "bom.txt").string()), "\xEF\xBB\xBFline\r\n");
  EXPECT_EQ(read_file_text((dir / "bad.txt").string()).error(),
            "读取文本文件失败: stream did not contain valid UTF-8");
  EXPECT_EQ(read_file_text((dir / "none").string()).error(),
            "读取文本文件失败: No such file or directory (os error 2)");
  EXPECT_EQ(*read_file_base64((dir / "empty.bin").string()), "");
  // 00 01 fe fills one group of three bytes and gives "AAH+"; the ff left over gives "/w" and two
  // padding signs.
  EXPECT_EQ(*read_file_base64((dir / "bin").string()), "AAH+/w==");
  EXPECT_EQ(read_file_base64((dir / "none").string()).error(),
            "读取文件失败: No such file or directory (os error 2)");
}

// Nothing but a regular file is read, and never more than the cap: a FIFO would
// hold the window until someone writes to it, a device could be read forever.
TEST(FileReaders, RefuseWhatIsNotARegularFileAndFilesPastTheCap) {
  const size_t cap = size_t{32} << 20;
  auto dir = test::make_temp_dir("special");
  test::IdleFifo fifo(dir / "notes.txt");
  fs::create_symlink("/dev/zero", dir / "zero.txt");
  fs::create_directory(dir / "folder.txt");
  {
    // Sparse: 1 byte past the cap costs nothing on disk.
    int fd = ::open((dir / "big.txt").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(cap + 1)), 0);
    ::close(fd);
  }
  put_file(dir / "at_cap.txt", std::string(cap, 'a'));

  const std::string too_large = "file larger than 32 MiB";
  struct Case {
    const char* name;
    std::string cause;
  } cases[] = {
      {"notes.txt", "not a regular file"},
      {"zero.txt", "not a regular file"},
      {"folder.txt", "Is a directory (os error 21)"},
      {"big.txt", too_large},
  };
  for (const auto& c : cases) {
    const std::string path = (dir / c.name).string();
    auto text = read_file_text(path);
    // Stops the test here if the read succeeded, since error() on the next line needs a failed
    // result.
    ASSERT_FALSE(text) << c.name;
    EXPECT_EQ(text.error(), "读取文本文件失败: " + c.cause) << c.name;
    auto b64 = read_file_base64(path);
    ASSERT_FALSE(b64) << c.name;
    EXPECT_EQ(b64.error(), "读取文件失败: " + c.cause) << c.name;
  }
  // The cap itself still reads.
  auto whole = read_file_text((dir / "at_cap.txt").string());
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->size(), cap);
}

}  // namespace
}  // namespace tarnwick
