// PDF text through poppler, with PDFs written by the test's own writer.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "binary_parser/document_fixtures.h"
#include "binary_parser/document_text.h"
#include "binary_parser/text_limit.h"
#include "common/utf8.h"
#include "support/sandbox.h"

namespace tarnwick {
namespace {

const std::string kNotice(kTruncationNotice);

std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += (out.empty() ? "" : "\n") + l;
  return out;
}

// `n` lines of `width` characters cycled from `alphabet` (code points), each
// line starting at a different place so no two pages look alike.
std::vector<std::string> lines_of(size_t n, size_t width, const std::u32string& alphabet,
                                  size_t seed = 0) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < n; ++i) {
    std::u32string line;
    for (size_t j = 0; j < width; ++j) line += alphabet[(seed + i * 7 + j) % alphabet.size()];
    lines.push_back(u32_to_utf8(line));
  }
  return lines;
}

const std::u32string kLatin = U"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
const std::u32string kCjk = U"文档文本提取测试中国汉字页面内容阅读顺序字符映射表格数据";

class PdfText : public ::testing::Test {
 protected:
  std::string write(test::PdfWriter& w, const std::string& name = "doc.pdf") {
    auto p = (dir_ / name).string();
    w.write(p);
    return p;
  }
  std::string pdf_of(const std::vector<std::vector<std::string>>& pages) {
    test::PdfWriter w;
    for (const auto& p : pages) w.add_page(p);
    return write(w, "doc" + std::to_string(n_++) + ".pdf");
  }
  std::filesystem::path dir_ = test::make_temp_dir("pdf");
  int n_ = 0;
};

TEST_F(PdfText, PagesAreTrimmedAndEachEndsWithABlankLine) {
  auto r = extract_pdf_text(pdf_of({{"Hello world", "second line"}, {"Page two"}}));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "Hello world\nsecond line\n\nPage two\n\n");
}

TEST_F(PdfText, CjkTextComesThroughTheToUnicodeMap) {
  auto r = extract_pdf_text(pdf_of({{"中文文本，测试", "第二行"}, {"English", "混合"}}));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "中文文本，测试\n第二行\n\nEnglish\n混合\n\n");
}

TEST_F(PdfText, PagesWithoutTextAreSkippedAndAllBlankFails) {
  test::PdfWriter mixed;
  mixed.add_blank_page();
  mixed.add_page({"only text"});
  mixed.add_blank_page();
  auto r = extract_pdf_text(write(mixed, "mixed.pdf"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "only text\n\n");

  test::PdfWriter scanned;
  scanned.add_blank_page();
  scanned.add_blank_page();
  EXPECT_EQ(extract_pdf_text(write(scanned, "scanned.pdf")).error(),
            "PDF 中未提取到可读文本（可能是扫描图片 PDF）");
}

TEST_F(PdfText, UnloadableFilesFailWithTheLoadPrefix) {
  auto missing = extract_pdf_text((dir_ / "absent.pdf").string());
  EXPECT_EQ(missing.error(), "PDF 加载失败: No such file or directory (os error 2)");

  test::write_bytes(dir_ / "junk.pdf", "this is not a PDF at all\n");
  auto junk = extract_pdf_text((dir_ / "junk.pdf").string());
  ASSERT_FALSE(junk.ok());
  EXPECT_TRUE(junk.error().starts_with("PDF 加载失败: ")) << junk.error();
  EXPECT_GT(junk.error().size(), std::string("PDF 加载失败: ").size());

  test::PdfWriter locked;
  locked.add_page({"secret"});
  locked.lock();
  EXPECT_EQ(extract_pdf_text(write(locked, "locked.pdf")).error(),
            "PDF 加载失败: the document is encrypted and needs a password");

  // A PDF cut off halfway through its objects.
  test::PdfWriter w;
  w.add_page({"Hello"});
  std::string whole = w.render();
  test::write_bytes(dir_ / "short.pdf", whole.substr(0, 40));
  EXPECT_TRUE(
      extract_pdf_text((dir_ / "short.pdf").string()).error().starts_with("PDF 加载失败: "));
}

// The cut cases. Each page's text is checked first, so the expectations can be
// built from the lines.
TEST_F(PdfText, LongTextIsCutAtTheLastBlankLineBeforeTheLimit) {
  std::vector<std::vector<std::string>> pages;
  for (size_t i = 0; i < 4; ++i) pages.push_back(lines_of(30, 90, kLatin, i));
  ASSERT_EQ(*extract_pdf_text(pdf_of({pages[0]})), join(pages[0]) + "\n\n");
  auto r = extract_pdf_text(pdf_of(pages));
  ASSERT_TRUE(r.ok()) << r.error();
  // Each page holds 2729 bytes + 2: the third page's end lies past 8000.
  EXPECT_EQ(*r, join(pages[0]) + "\n\n" + join(pages[1]) + kNotice);
}

TEST_F(PdfText, AFirstPageOverTheLimitKeepsItsFirst8000Bytes) {
  auto page = lines_of(100, 90, kLatin);
  auto r = extract_pdf_text(pdf_of({page, {"second page"}}));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, join(page).substr(0, 8000) + kNotice);
}

TEST_F(PdfText, AHeadEndingInABlankLineIsKeptWhole) {
  // 7998 bytes of text and its "\n\n" fill the first 8000 bytes exactly.
  auto page = lines_of(87, 90, kLatin);  // 87 * 91 - 1 = 7916 bytes
  page.push_back(std::string(81, 'z'));  // + 1 + 81 = 7998
  ASSERT_EQ(join(page).size(), 7998u);
  auto r = extract_pdf_text(pdf_of({page, {"next page"}}));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, join(page) + "\n\n" + kNotice);
}

TEST_F(PdfText, ACutInsideAMultiByteCharacterMovesBackToItsStart) {
  // Lines of 30 CJK characters: 91 bytes with the line feed. Byte 8000 falls
  // two bytes into the 28th character of line 88, so the cut is at 7998.
  auto page = lines_of(100, 30, kCjk);
  std::string full = join(page);
  ASSERT_EQ(*extract_pdf_text(pdf_of({page})), cut_long_text(full + "\n\n", "\n\n", true));
  auto r = extract_pdf_text(pdf_of({page}));
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r->ends_with(kNotice));
  std::string head = r->substr(0, r->size() - kNotice.size());
  EXPECT_EQ(head.size(), 7998u);
  EXPECT_EQ(head, full.substr(0, 7998));
  EXPECT_TRUE(is_valid_utf8(head));
}

TEST_F(PdfText, StoppingAtTheCutAnswersTheSameAsReadingEverything) {
  std::vector<std::vector<std::string>> pages;
  for (size_t i = 0; i < 40; ++i) pages.push_back(lines_of(12, 60, i % 2 ? kCjk : kLatin, i));
  std::string path = pdf_of(pages);
  auto early = extract_pdf_text(path);
  auto full = extract_pdf_text(path, {.stop_at_cut = false, .zip = {}});
  ASSERT_TRUE(early.ok() && full.ok());
  EXPECT_EQ(*early, *full);
  EXPECT_TRUE(early->ends_with(kNotice));
}

// Code units of `text` in UTF-16, big-endian, as a hex string.
std::string utf16_hex(const std::string& text) {
  std::string out = "<";
  char unit[8];
  for (char32_t c : utf8_to_u32(text)) {
    if (c > 0xFFFF) {
      c -= 0x10000;
      std::snprintf(unit, sizeof unit, "%04X", static_cast<unsigned>(0xD800 + (c >> 10)));
      out += unit;
      c = 0xDC00 + (c & 0x3FF);
    }
    std::snprintf(unit, sizeof unit, "%04X", static_cast<unsigned>(c));
    out += unit;
  }
  return out + ">";
}

std::string pdf_stream(const std::string& data) {
  return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// One page in one Type0 font (object 5) over the CID font `cid_font` (object 6)
// and a descriptor without a font program (object 7); `extra` follows them.
std::string one_font_pdf(const std::string& content, const std::string& type0,
                         const std::string& cid_font, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> objs = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      pdf_stream(content),
      type0,
      cid_font,
      "<< /Type /FontDescriptor /FontName /Body /Flags 6 /FontBBox [0 -120 1000 880] "
      "/ItalicAngle 0 /Ascent 880 /Descent -120 /CapHeight 700 /StemV 80 >>",
  };
  objs.insert(objs.end(), extra.begin(), extra.end());
  return test::pdf_of_objects(objs);
}

// Lines drawn top to bottom in /F1, each a string of 2-byte codes.
std::string lines_content(const std::vector<std::string>& hex_lines) {
  std::string out = "BT /F1 14 Tf 20 TL 72 720 Td\n";
  for (const auto& l : hex_lines) out += l + " Tj T*\n";
  return out + "ET";
}

// The CJK fonts every reader knows by name: no font program in the file, the
// codes read through one of the predefined CMaps of the font's collection.
TEST_F(PdfText, NonEmbeddedCjkFontsReadThroughThePredefinedCMaps) {
  struct Case {
    const char* cmap;
    const char* ordering;
    int supplement;
    const char* font;
    std::string first, second;
  };
  const Case cases[] = {
      {"UniGB-UCS2-H", "GB1", 2, "STSong-Light", "中文文档的文本", "第二行：简体"},
      {"UniCNS-UCS2-H", "CNS1", 0, "MSung-Light", "繁體中文文件", "第二行"},
      {"UniJIS-UCS2-H", "Japan1", 2, "KozMinPro-Regular", "日本語のテキスト", "二行目"},
      {"UniKS-UCS2-H", "Korea1", 1, "HYSMyeongJo-Medium", "한국어텍스트", "두번째줄"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmap);
    std::string font = std::string("/") + c.font;
    std::string pdf = one_font_pdf(
        lines_content({utf16_hex(c.first), utf16_hex(c.second)}),
        "<< /Type /Font /Subtype /Type0 /BaseFont " + font + " /Encoding /" + c.cmap +
            " /DescendantFonts [6 0 R] >>",
        "<< /Type /Font /Subtype /CIDFontType0 /BaseFont " + font +
            " /CIDSystemInfo << /Registry (Adobe) /Ordering (" + c.ordering + ") /Supplement " +
            std::to_string(c.supplement) + " >> /FontDescriptor 7 0 R /DW 1000 >>");
    test::write_bytes(dir_ / "cjk.pdf", pdf);
    auto r = extract_pdf_text((dir_ / "cjk.pdf").string());
    EXPECT_EQ(r.ok() ? *r : r.error(), c.first + "\n" + c.second + "\n\n");
  }
}

// poppler's page text stops at a U+0000. A glyph whose ToUnicode entry holds
// one (`G` below: "A" and U+0000) must not cost the page what follows it.
TEST_F(PdfText, AGlyphMappedToNulKeepsTheRestOfThePage) {
  const std::string to_unicode =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def /CMapType 2 def\n"
      "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
      "1 beginbfchar <0001> <00410000> endbfchar\n"
      "1 beginbfrange <0020> <007E> <0020> endbfrange\n"
      "endcmap CMapName currentdict /CMap defineresource pop end end";
  auto hex = [](const std::string& line) {
    std::string out = "<";
    for (char c : line) out += c == 'G' ? "0001" : utf16_hex(std::string(1, c)).substr(1, 4);
    return out + ">";
  };
  struct Case {
    std::vector<std::string> lines;
    std::string text;
  };
  const Case cases[] = {
      {{"first line", "before theGafter the mark", "third line"},
       "first line\nbefore theAafter the mark\nthird line\n\n"},
      {{"xGyGz and more"}, "xAyAz and more\n\n"},
      {{"endG", "next line"}, "endA\nnext line\n\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    for (const auto& l : c.lines) lines.push_back(hex(l));
    std::string pdf = one_font_pdf(
        lines_content(lines),
        "<< /Type /Font /Subtype /Type0 /BaseFont /Body /Encoding /Identity-H "
        "/DescendantFonts [6 0 R] /ToUnicode 8 0 R >>",
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Body /CIDSystemInfo << /Registry "
        "(Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 7 0 R /DW 600 "
        "/CIDToGIDMap /Identity >>",
        {pdf_stream(to_unicode)});
    test::write_bytes(dir_ / "nul.pdf", pdf);
    auto r = extract_pdf_text((dir_ / "nul.pdf").string());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, c.text);
  }
}

// `blanks` spaces deflated in front of one text line: tiny on disk, yet the
// reader walks every blank.
std::string blank_page_pdf(size_t blanks) {
  std::string stream;
  z_stream z{};
  deflateInit(&z, 1);
  const std::string spaces(1 << 20, ' '), text = "\nBT /F1 12 Tf 72 720 Td (late) Tj ET\n";
  std::vector<unsigned char> out(1 << 16);
  auto pump = [&](const std::string& in, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, flush);
      stream.append(reinterpret_cast<char*>(out.data()), out.size() - z.avail_out);
    } while (z.avail_out == 0);
  };
  for (size_t done = 0; done < blanks; done += spaces.size()) pump(spaces, Z_NO_FLUSH);
  pump(text, Z_FINISH);
  deflateEnd(&z);
  std::vector<std::string> objs = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(stream.size()) + " /Filter /FlateDecode >>\nstream\n" +
          stream + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  return test::pdf_of_objects(objs);
}

// The reader runs in a helper process that is stopped at the time limit; the
// answer says so, and a document within the limit reads as before.
TEST_F(PdfText, ADocumentPastTheTimeLimitIsStoppedWithAClearError) {
  test::write_bytes(dir_ / "blanks.pdf", blank_page_pdf(size_t{512} << 20));
  test::write_bytes(dir_ / "few.pdf", blank_page_pdf(size_t{1} << 20));
  ExtractOptions opt;
  opt.pdf_time_limit = std::chrono::seconds(1);
  EXPECT_EQ(extract_pdf_text((dir_ / "blanks.pdf").string(), opt).error(),
            "PDF 加载失败: reading the document took longer than 1 s and was stopped");
  EXPECT_EQ(*extract_pdf_text((dir_ / "few.pdf").string(), opt), "late\n\n");
}

}  // namespace
}  // namespace tarnwick
