// Documents whose text runs far past the limit: the answer is what the whole
// text gives, while no reader holds more of it than the cut can use.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "binary_parser/document_fixtures.h"
#include "binary_parser/document_text.h"
#include "binary_parser/text_limit.h"
#include "binary_parser/xml_text.h"
#include "common/utf8.h"
#include "support/sandbox.h"

namespace tarnwick {
namespace {

using test::Piece;
const std::string kNotice(kTruncationNotice);
// Far more than any reader may hold, yet quick to write and to inflate.
constexpr size_t kHuge = size_t{48} << 20;
// What a reader may hold: a piece of the member and the sections it keeps.
constexpr size_t kHeld = size_t{4} << 20;

class BoundedReading : public ::testing::Test {
 protected:
  std::string path(const std::string& ext) {
    std::string name = "f";
    name += std::to_string(n_++);
    name += "." + ext;
    return (dir_ / name).string();
  }
  std::filesystem::path dir_ = test::make_temp_dir("bounded");
  int n_ = 0;
};

TEST_F(BoundedReading, OneHugeRunOrSharedStringKeepsOnlyWhatTheCutUses) {
  const std::string docx = path("docx"), pptx = path("pptx"), xlsx = path("xlsx");
  test::write_zip_streamed(docx,
                           {{"word/document.xml",
                             {{"<w:document><w:body><w:p><w:r><w:t xml:space=\"preserve\">   "},
                              {"a&amp;", kHuge / 6},
                              {"</w:t></w:r></w:p></w:body></w:document>"}}}});
  test::StreamedMembers slides;
  for (int i = 1; i <= 4; ++i)
    slides.push_back({"ppt/slides/slide" + std::to_string(i) + ".xml",
                      {{"<p:sld><a:p><a:r><a:t>"}, {"b", kHuge}, {"</a:t></a:r></a:p></p:sld>"}}});
  test::write_zip_streamed(pptx, slides);
  // One shared string, referenced by every cell of 12 sheets.
  test::StreamedMembers book{
      {"xl/sharedStrings.xml", {{"<sst><si><t>"}, {"c", kHuge}, {"</t></si></sst>"}}}};
  for (int i = 1; i <= 12; ++i)
    book.push_back({"xl/worksheets/sheet" + std::to_string(i) + ".xml",
                    {{"<worksheet><sheetData><row>"},
                     {"<c t=\"s\"><v>0</v></c>", 3},
                     {"</row></sheetData></worksheet>"}}});
  test::write_zip_streamed(xlsx, book);

  std::string a_run;
  while (a_run.size() < kTextLimit) a_run += "a&";
  const std::string slide = "─── 第 1 张 ───\n", sheet = "─── 第 1 个工作表 ───\n";
  struct Case {
    const std::string& file;
    Result<std::string> (*extract)(const std::string&, const ExtractOptions&);
    std::string expected;
  } cases[] = {
      {docx, extract_docx_text, a_run.substr(0, kTextLimit) + kNotice},
      {pptx, extract_pptx_text,
       "📊 PPTX（共 4 张幻灯片）\n\n" + slide + std::string(kTextLimit - slide.size(), 'b') +
           kNotice},
      {xlsx, extract_xlsx_text, sheet + std::string(kTextLimit - sheet.size(), 'c') + kNotice},
  };
  for (const auto& c : cases) {
    for (bool stop : {true, false}) {
      ExtractOptions opt;
      opt.stop_at_cut = stop;
      reset_xml_text_high_water();
      auto r = c.extract(c.file, opt);
      ASSERT_TRUE(r) << c.file << ": " << r.error();
      EXPECT_EQ(*r, c.expected) << c.file;
      EXPECT_LT(xml_text_high_water(), kHeld) << c.file << (stop ? " early stop" : " full");
    }
  }
}

TEST_F(BoundedReading, MarkupWithoutTextIsNotHeldEither) {
  // Megabytes between tags, outside any run, item or row.
  const std::string docx = path("docx"), xlsx = path("xlsx");
  test::write_zip_streamed(docx, {{"word/document.xml",
                                   {{"<w:p><w:r><w:t>kept</w:t></w:r></w:p>"},
                                    {"junk ", kHuge / 5},
                                    {"<w:p><w:r><w:t>too</w:t></w:r></w:p>"}}}});
  test::write_zip_streamed(
      xlsx,
      {{"xl/sharedStrings.xml", {{"<sst>"}, {"junk ", kHuge / 5}, {"<si><t>s</t></si></sst>"}}},
       {"xl/worksheets/sheet1.xml",
        {{"<sheetData>"}, {"junk ", kHuge / 5}, {"<row><c t=\"s\"><v>0</v></c></row>"}}}});
  reset_xml_text_high_water();
  EXPECT_EQ(*extract_docx_text(docx), "kept\ntoo");
  EXPECT_LT(xml_text_high_water(), kHeld);
  reset_xml_text_high_water();
  EXPECT_EQ(*extract_xlsx_text(xlsx), "─── 第 1 个工作表 ───\ns\n\n");
  EXPECT_LT(xml_text_high_water(), kHeld);
}

// A start tag without its ">" for megabytes is where its member ends: what
// came before it is the text, and the tag is never held whole.
TEST_F(BoundedReading, AStartTagThatDoesNotEndEndsItsMember) {
  const Piece endless_attribute{"x", kHuge};
  const std::string docx = path("docx"), pptx = path("pptx"), xlsx = path("xlsx");
  test::write_zip_streamed(
      docx, {{"word/document.xml",
              {{"<w:p><w:r><w:t>kept</w:t></w:r></w:p><w:p><w:r><w:t a=\""},
               endless_attribute,
               {"\">lost</w:t></w:r></w:p><w:p><w:r><w:t>lost too</w:t></w:r></w:p>"}}}});
  // Only the slide holding the tag ends early; the next one is read in full.
  test::write_zip_streamed(pptx,
                           {{"ppt/slides/slide1.xml",
                             {{"<a:p><a:r><a:t>one</a:t></a:r></a:p><a:p><a:r><a:t a=\""},
                              endless_attribute,
                              {"\">lost</a:t></a:r></a:p>"}}},
                            {"ppt/slides/slide2.xml", {{"<a:p><a:r><a:t>two</a:t></a:r></a:p>"}}}});
  test::write_zip_streamed(
      xlsx,
      {{"xl/sharedStrings.xml",
        {{"<sst><si><t>s</t></si><si a=\""}, endless_attribute, {"\"><t>lost</t></si></sst>"}}},
       {"xl/worksheets/sheet1.xml",
        {{"<sheetData><row><c t=\"s\"><v>0</v></c></row><row><c t=\"s\" a=\""},
         endless_attribute,
         {"\"><v>0</v></c></row></sheetData>"}}}});
  struct Case {
    const std::string& file;
    Result<std::string> (*extract)(const std::string&, const ExtractOptions&);
    std::string expected;
  } cases[] = {
      {docx, extract_docx_text, "kept"},
      {pptx, extract_pptx_text,
       "📊 PPTX（共 2 张幻灯片）\n\n─── 第 1 张 ───\none\n\n─── 第 2 张 ───\ntwo\n\n"},
      {xlsx, extract_xlsx_text, "─── 第 1 个工作表 ───\ns\n\n"},
  };
  for (const auto& c : cases) {
    reset_xml_text_high_water();
    auto r = c.extract(c.file, {});
    ASSERT_TRUE(r) << c.file << ": " << r.error();
    EXPECT_EQ(*r, c.expected) << c.file;
    EXPECT_LT(xml_text_high_water(), XmlText::kMaxTagBytes + (size_t{1} << 20)) << c.file;
  }
}

TEST(SharedStringTable, EntriesPastItsBoundReadAsAbsent) {
  // More empty items than the table keeps; the cells name the last one kept
  // and the first one past the bound.
  constexpr size_t kBound = size_t{1} << 22;
  auto p = (test::make_temp_dir("sst") / "many.xlsx").string();
  test::write_zip_streamed(
      p, {{"xl/sharedStrings.xml",
           {{"<sst>"}, {"<si/>", kBound - 1}, {"<si><t>last</t></si><si><t>past</t></si></sst>"}}},
          {"xl/worksheets/sheet1.xml",
           {{"<row><c t=\"s\"><v>" + std::to_string(kBound - 1) + "</v></c><c t=\"s\"><v>" +
             std::to_string(kBound) + "</v></c></row>"}}}});
  EXPECT_EQ(*extract_xlsx_text(p), "─── 第 1 个工作表 ───\nlast\n\n");
}

TEST(TrimmedSection, KeepsNoMoreThanTheCutCanUse) {
  TrimmedSection s;
  s.append(std::string(100, ' '));  // trimmed away: not kept
  s.append(std::string(kTextLimit, 'x'));
  s.append("\u4e2d\u6587 more");  // the cap falls inside the first character
  s.append(std::string(1 << 20, 'y'));
  EXPECT_EQ(s.trimmed_size(), kTextLimit + 3);
  EXPECT_EQ(s.trimmed(), std::string(kTextLimit, 'x') + "\u4e2d");

  // White space up to the cap and nothing after it: trimmed as usual.
  TrimmedSection t;
  t.append("text");
  t.append(std::string(2 * kTextLimit, ' '));
  EXPECT_EQ(t.trimmed(), "text");
  // Text after white space past the cap: longer than anything kept.
  t.append("more");
  EXPECT_EQ(t.trimmed_size(), kTextLimit + 1);
  EXPECT_TRUE(t.trimmed().starts_with("text    "));
}

TEST(PieceDecoder, AnyCutOfTheTextDecodesAsTheWhole) {
  const std::string texts[] = {
      "a &amp;lt; b &amp;amp; &#10;&#13;&quot;&apos;&gt;",
      "&amp;quot;中文&&amp;",
      "\u3000&amp;\U0001F600&",
      "&amp&amp;;&;",
  };
  for (const std::string& text : texts) {
    for (size_t i = 0; i <= text.size(); ++i) {
      for (size_t j = i; j <= text.size(); ++j) {
        std::string out;
        PieceDecoder d(
            [&](std::string_view s) {
              EXPECT_TRUE(is_valid_utf8(s)) << text << " cut at " << i << ", " << j;
              out += s;
            },
            /*unescape=*/true);
        d.feed(std::string_view(text).substr(0, i));
        d.feed(std::string_view(text).substr(i, j - i));
        d.feed(std::string_view(text).substr(j));
        d.finish();
        EXPECT_EQ(out, unescape_xml_entities(text)) << text << " cut at " << i << ", " << j;
      }
    }
  }
}

}  // namespace
}  // namespace tarnwick
