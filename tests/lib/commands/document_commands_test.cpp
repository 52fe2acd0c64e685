// parse_binary_file end to end: the real command row and dispatcher, choosing
// the extractor by extension alone.
#include <gtest/gtest.h>

#include <string>

#include "binary_parser/document_fixtures.h"
#include "binary_parser/text_limit.h"
#include "lib/commands/commands.h"
#include "support/command_harness.h"
#include "support/special_files.h"

namespace tarnwick {
namespace {

const std::string kUnsupportedTail =
    "\n目前支持: PDF (.pdf), Word (.docx), PPT (.pptx / .pptm), Excel (.xlsx / .xlsm)";

class ParseBinaryFile : public ::testing::Test, protected test::CommandHarness {
 protected:
  void SetUp() override { register_document_commands(table); }

  // {ok, the answer's text or the failure's text}
  std::pair<bool, std::string> call(const json& args) {
    test::Answer a = test::call(ctx, "parse_binary_file", args);
    if (!a.answered) return {false, "<unanswered>"};
    return {a.ok, a.value.get<std::string>()};
  }
  std::pair<bool, std::string> parse(const std::string& name) {
    return call({{"path", (dir_ / name).string()}});
  }

  std::filesystem::path dir_ = test::make_temp_dir("parse");
};

TEST_F(ParseBinaryFile, TheExtensionChoosesTheExtractorWhateverItsCase) {
  test::write_zip(dir_ / "REPORT.DOCX", {{"word/document.xml", test::docx_paragraphs({"word"})}});
  test::write_zip(dir_ / "deck.pptm", {{"ppt/slides/slide1.xml", test::pptx_slide({"slide"})}});
  test::write_zip(dir_ / "book.XLSM", {{"xl/worksheets/sheet1.xml",
                                        test::xlsx_sheet("<row><c><v>cell</v></c></row>")}});
  test::PdfWriter pdf;
  pdf.add_page({"pdf text"});
  pdf.write(dir_ / "notes.PDF");
  // Contents never choose: a PDF named .docx goes to the Word extractor.
  pdf.write(dir_ / "fake.docx");

  struct Case {
    const char* name;
    bool ok;
    std::string text;
  } cases[] = {
      {"REPORT.DOCX", true, "word"},
      {"deck.pptm", true, "📊 PPTX（共 1 张幻灯片）\n\n─── 第 1 张 ───\nslide\n\n"},
      {"book.XLSM", true, "─── 第 1 个工作表 ───\ncell\n\n"},
      {"notes.PDF", true, "pdf text\n\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.name), std::make_pair(c.ok, c.text)) << c.name;
  auto fake = parse("fake.docx");
  EXPECT_FALSE(fake.first);
  EXPECT_TRUE(fake.second.starts_with("ZIP 解析失败: ")) << fake.second;
}

TEST_F(ParseBinaryFile, OtherExtensionsAreRefusedWithTheSupportedList) {
  struct Case {
    const char* path;
    const char* shown;  // what follows "不支持的文件格式: ."
  } cases[] = {
      {"book.xls", "xls"},       {"README", ""},        {".pdf", ""},
      {"trailing.", ""},         {"dir.pdf/notes", ""}, {"a.tar.GZ", "gz"},
      {"名前.ＤＯＣ", "ｄｏｃ"}, {"bad.\xFF\xFE", ""},
  };
  for (const auto& c : cases) {
    auto r = parse(c.path);
    EXPECT_FALSE(r.first) << c.path;
    EXPECT_EQ(r.second, std::string("不支持的文件格式: .") + c.shown + kUnsupportedTail) << c.path;
  }
}

TEST_F(ParseBinaryFile, MissingFilesAndArgumentsFail) {
  EXPECT_EQ(
      parse("absent.xlsx"),
      std::make_pair(false, std::string("文件打开失败: No such file or directory (os error 2)")));
  auto no_path = call(json::object());
  EXPECT_FALSE(no_path.first);
  EXPECT_FALSE(no_path.second.empty());
}

// An archive without entries is read as one: each kind answers what it
// answers for an archive that lacks its members.
TEST_F(ParseBinaryFile, AnArchiveWithoutEntriesLacksEveryMember) {
  struct Case {
    const char* name;
    const char* error;
  } cases[] = {
      {"empty.docx", "DOCX 文件中未找到 word/document.xml（文件可能损坏）"},
      {"empty.pptx", "PPTX 文件中未找到幻灯片（文件可能损坏）"},
      {"empty.xlsx", "XLSX 中未提取到文本内容"},
  };
  for (const auto& c : cases) {
    test::write_zip(dir_ / c.name, {});
    ASSERT_EQ(std::filesystem::file_size(dir_ / c.name), 22u);
    EXPECT_EQ(parse(c.name), std::make_pair(false, std::string(c.error))) << c.name;
  }
}

// Each extractor's open refuses what is not a regular file instead of waiting
// on it (a FIFO) or reading it without end (a device).
TEST_F(ParseBinaryFile, WhatIsNotARegularFileIsRefused) {
  test::IdleFifo docx(dir_ / "fifo.docx");
  test::IdleFifo pdf(dir_ / "fifo.pdf");
  std::filesystem::create_symlink("/dev/zero", dir_ / "zero.xlsx");
  std::filesystem::create_symlink("/dev/zero", dir_ / "zero.pdf");
  std::filesystem::create_directory(dir_ / "folder.pptx");
  struct Case {
    const char* name;
    const char* error;
  } cases[] = {
      {"fifo.docx", "文件打开失败: not a regular file"},
      {"zero.xlsx", "文件打开失败: not a regular file"},
      {"folder.pptx", "文件打开失败: Is a directory (os error 21)"},
      {"fifo.pdf", "PDF 加载失败: not a regular file"},
      {"zero.pdf", "PDF 加载失败: not a regular file"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse(c.name), std::make_pair(false, std::string(c.error))) << c.name;
}

}  // namespace
}  // namespace tarnwick
