// Word documents and presentations written from literals into real ZIP files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "binary_parser/document_fixtures.h"
#include "binary_parser/document_text.h"
#include "binary_parser/text_limit.h"
#include "support/sandbox.h"

namespace tarnwick {
namespace {

using test::docx_document;
using test::docx_paragraphs;
using test::pptx_slide;
// Checks the text extraction for Word documents and presentations from the file on disk to the
// returned string or error message. A test builds XML parts, the fixture packs them into an
// archive in its own temporary directory, and the extractor gets just the path. For long documents
// the expected answer is built separately from the same lines, cut at a position worked out in the
// test, and closed with the truncation notice. Several tests run the extractor twice, stopping
// early and reading everything, because both modes must give the same text.
const std::string kNotice(kTruncationNotice);

class OfficeText : public ::testing::Test {
 protected:
  // The counter gives each archive its own name (f0.docx, then f1.docx), so a test can write
  // several without overwriting one whose path it still holds.
  std::string zip(const test::ZipMembers& members, const std::string& ext = "docx") {
    auto p = (dir_ / ("f" + std::to_string(n_++) + "." + ext)).string();
    test::write_zip(p, members);
    return p;
  }
  // Packs the body as the sole member of the archive, so an error seen through this helper comes
  // from that part or from the limits in `opt`.
  Result<std::string> docx_body(const std::string& body, const ExtractOptions& opt = {}) {
    return extract_docx_text(zip({{"word/document.xml", docx_document(body)}}), opt);
  }
  // GoogleTest builds a new fixture object for each test, so the directory and the counter start
  // fresh and tests share no files.
  std::filesystem::path dir_ = test::make_temp_dir("office");
  int n_ = 0;
};

// Trimming applies to the finished text, not to single runs: " x " comes out as "x", while "This
// is " keeps its space before "bold". In the last case the open run has no end tag, so it takes in
// the closing markup that the document wrapper adds, and that markup appears in the expected text.
TEST_F(OfficeText, WordRunsParagraphsAndTables) {
  struct Case {
    const char* body;
    const char* text;
  } cases[] = {
      // An empty paragraph keeps its line break; the last one is trimmed away.
      {"<w:p><w:r><w:t>A</w:t></w:r></w:p><w:p/><w:p></w:p><w:p><w:r><w:t>B</w:t></w:r></w:p>",
       "A\n\nB"},
      // Run text is kept as written, so words split across runs keep their space.
      {"<w:p><w:r><w:t xml:space=\"preserve\">This is </w:t></w:r><w:r><w:rPr><w:b/></w:rPr>"
       "<w:t>bold</w:t></w:r></w:p>",
       "This is bold"},
      {"<w:p><w:r><w:t xml:space=\"preserve\"> x </w:t></w:r></w:p>", "x"},
      {"<w:p><w:r><w:t/><w:t>kept</w:t><w:t xml:space=\"preserve\" /></w:r></w:p>", "kept"},
      // Entities are resolved in the fixed order (so &amp;lt; becomes <).
      {"<w:p><w:r><w:t>R&amp;D &lt;1&gt; &quot;q&quot; &apos;s&apos; &amp;lt;</w:t></w:r></w:p>",
       "R&D <1> \"q\" 's' <"},
      // Elements that merely begin with w:t are not runs; cells add their paragraphs.
      {"<w:tbl><w:tr><w:tc><w:p><w:r><w:t>a</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>b"
       "</w:t></w:r></w:p></w:tc></w:tr></w:tbl>",
       "a\nb"},
      {"<w:p><w:r><w:t>one</w:t><w:tab/><w:br/><w:t>two</w:t></w:r></w:p>", "onetwo"},
      // Unfinished markup ends the scan quietly.
      {"<w:p><w:r><w:t>open run to the end",
       "open run to the end<w:sectPr/></w:body></w:document>"},
  };
  for (const auto& c : cases) {
    auto r = docx_body(c.body);
    // The assertion has to come first, since the next line dereferences the result, which holds
    // text only on success.
    ASSERT_TRUE(r.ok()) << c.body << ": " << r.error();
    EXPECT_EQ(*r, c.text) << c.body;
  }
}

TEST_F(OfficeText, WordFailures) {
  EXPECT_EQ(extract_docx_text((dir_ / "absent.docx").string()).error(),
            "文件打开失败: No such file or directory (os error 2)");
  test::write_bytes(dir_ / "plain.docx", "not a zip archive, just text\n");
  auto not_zip = extract_docx_text((dir_ / "plain.docx").string());
  // Only the prefix is compared, which leaves the wording of the ZIP reader's own detail free to
  // change.
  EXPECT_TRUE(not_zip.error().starts_with("ZIP 解析失败: ")) << not_zip.error();
  EXPECT_EQ(extract_docx_text(zip({{"word/other.xml", "<x/>"}})).error(),
            "DOCX 文件中未找到 word/document.xml（文件可能损坏）");
  // Names are exact, case included.
  EXPECT_EQ(extract_docx_text(zip({{"Word/Document.xml", docx_paragraphs({"x"})}})).error(),
            "DOCX 文件中未找到 word/document.xml（文件可能损坏）");
  // White space alone trims to nothing, and that is reported as an error rather than as an empty
  // success.
  EXPECT_EQ(docx_body("<w:p><w:r><w:t>  </w:t></w:r></w:p><w:p/>").error(),
            "DOCX 中未提取到文本内容");
  // In UTF-8, E9 opens a three-byte character, but the "<" after it is no continuation byte, so
  // the whole part is refused instead of losing one letter.
  EXPECT_EQ(docx_body("<w:p><w:r><w:t>caf\xE9</w:t></w:r></w:p>").error(),
            "document.xml 读取失败: stream did not contain valid UTF-8");
  // A character cut off at the very end of the part.
  EXPECT_EQ(
      extract_docx_text(zip({{"word/document.xml", docx_paragraphs({"x"}) + "\xE4\xB8"}})).error(),
      "document.xml 读取失败: stream did not contain valid UTF-8");
}

TEST_F(OfficeText, AMemberLargerThanTheCapFailsInsteadOfFillingMemory) {
  // 3 MiB of markup that yields no text, against a 1 MiB cap.
  std::string body;
  while (body.size() < (3u << 20)) body += "<w:p><w:pPr><w:jc w:val=\"left\"/></w:pPr></w:p>";
  ExtractOptions opt;
  // 1 << 20 bytes is the 1 MiB that the error message names, so changing the cap here means
  // changing the expected text too.
  opt.zip.member_bytes = 1u << 20;
  EXPECT_EQ(docx_body(body, opt).error(),
            "document.xml 读取失败: member larger than 1 MiB when decompressed");
  // The same body under the default options gets past the size check and fails for having no text,
  // which shows that the small cap caused the first error.
  EXPECT_EQ(docx_body(body).error(), "DOCX 中未提取到文本内容");
}

TEST_F(OfficeText, LongWordTextIsCutBeforeTheLastBlankLine) {
  // Paragraphs with blank ones between, and markup that puts the tags across
  // the reader's 64 KiB pieces.
  std::vector<std::string> paras;
  std::string body, expect;
  // The padding brings a paragraph to about 415 bytes of markup, so 400 of them make roughly 166
  // KB and span more than two 64 KiB pieces.
  const std::string pad(300, 'p');
  for (int i = 0; i < 400; ++i) {
    std::string t = "Paragraph " + std::to_string(i) + " with some words in it.";
    body += "<w:p><w:pPr><w:pStyle w:val=\"" + pad + "\"/></w:pPr><w:r><w:t>" + t +
            "</w:t></w:r></w:p><w:p></w:p>";
    // The empty paragraph after each text paragraph adds a second line break, hence the "\n\n"
    // between entries.
    expect += (expect.empty() ? "" : "\n\n") + t;
  }
  // Without this the document might fit the limit, and the test would pass through no cut at all.
  ASSERT_GT(expect.size(), kTextLimit);
  auto early = docx_body(body);
  ASSERT_TRUE(early.ok()) << early.error();
  std::string head = expect.substr(0, kTextLimit);
  // Searching inside the head means both bytes of the blank line must lie within the limit; one
  // that straddles it does not count.
  EXPECT_EQ(*early, expect.substr(0, head.rfind("\n\n")) + kNotice);
  auto full = docx_body(body, {.stop_at_cut = false, .zip = {}});
  EXPECT_EQ(*early, *full);
}

// One blank line near the top: cutting there would keep a line of a long
// document, so the cut is at its last line break inside the limit.
TEST_F(OfficeText, AnEarlyBlankLineDoesNotCutAwayTheDocument) {
  // The empty second entry produces the sole blank line, right after "Title" at byte 5. The body
  // lines that follow are joined by single breaks.
  std::vector<std::string> paras{"Title", ""};
  for (int i = 0; i < 600; ++i) paras.push_back("Line " + std::to_string(i) + " of the body.");
  auto r = extract_docx_text(zip({{"word/document.xml", docx_paragraphs(paras)}}));
  ASSERT_TRUE(r.ok()) << r.error();
  std::string text = "Title";
  for (size_t i = 1; i < paras.size(); ++i) text += "\n" + paras[i];
  const size_t cut = text.substr(0, kTextLimit).rfind('\n');
  EXPECT_EQ(*r, text.substr(0, cut) + kNotice);
  EXPECT_GT(cut, kTextLimit - 30);
}

// The caller passes the slide numbers, so an expectation can leave a gap where a slide had no
// text. The blank line follows the last slide as well.
std::string slides_text(const std::vector<std::pair<int, std::string>>& numbered) {
  std::string out;
  for (const auto& [n, t] : numbered)
    out += "─── 第 " + std::to_string(n) + " 张 ───\n" + t + "\n\n";
  return out;
}

TEST_F(OfficeText, SlidesAreReadInByteOrderAndNumberedThatWay) {
  // The layout, notes and relationship members have names close to a slide's, yet they must add
  // neither text nor to the count of 12.
  test::ZipMembers members{{"[Content_Types].xml", "<Types/>"},
                           {"ppt/presentation.xml", "<p:presentation/>"},
                           {"ppt/slideLayouts/slideLayout1.xml", pptx_slide({"layout"})},
                           {"ppt/notesSlides/notesSlide1.xml", pptx_slide({"notes"})},
                           {"ppt/slides/_rels/slide1.xml.rels", "<Relationships/>"}};
  for (int i = 1; i <= 12; ++i)
    members.push_back({"ppt/slides/slide" + std::to_string(i) + ".xml",
                       pptx_slide({"Slide " + std::to_string(i), "second line"})});
  auto r = extract_pptx_text(zip(members, "pptx"));
  ASSERT_TRUE(r.ok()) << r.error();
  std::vector<std::pair<int, std::string>> expect;
  // Names compare byte by byte: "." sorts before "0", so slide1.xml precedes slide10.xml, and "1"
  // sorts before "2", so slide10.xml precedes slide2.xml. The header shows the position, so the
  // text of slide10.xml stands under number 2.
  int order[] = {1, 10, 11, 12, 2, 3, 4, 5, 6, 7, 8, 9};
  for (int i = 0; i < 12; ++i)
    expect.push_back({i + 1, "Slide " + std::to_string(order[i]) + "\nsecond line"});
  EXPECT_EQ(*r, "📊 PPTX（共 12 张幻灯片）\n\n" + slides_text(expect));
}

// The second slide has no text and gets no header, but the total still says 3 and the next header
// says 3, not 2.
TEST_F(OfficeText, AnEmptySlideUsesUpItsNumberAndCounts) {
  auto r = extract_pptx_text(zip({{"ppt/slides/slide1.xml", pptx_slide({"first", "R&D"})},
                                  {"ppt/slides/slide2.xml", pptx_slide({})},
                                  {"ppt/slides/slide3.xml", pptx_slide({" third "})}},
                                 "pptx"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "📊 PPTX（共 3 张幻灯片）\n\n" + slides_text({{1, "first\nR&D"}, {3, "third"}}));
}

TEST_F(OfficeText, AFirstSlideOverTheLimitKeepsItsLinesUpToTheLimit) {
  std::vector<std::string> paras(200, std::string(60, 'w'));
  auto path = zip({{"ppt/slides/slide1.xml", pptx_slide(paras)},
                   {"ppt/slides/slide2.xml", pptx_slide({"short"})}},
                  "pptx");
  std::string text = "─── 第 1 张 ───\n";
  for (const auto& p : paras) text += p + "\n";
  const size_t cut = text.substr(0, kTextLimit).rfind('\n');
  // A break in the first half of the limit would not be used as the cut, so the expectation holds
  // only when this does.
  ASSERT_GT(cut, kTextLimit / 2);
  for (bool stop : {true, false}) {
    auto r = extract_pptx_text(path, {.stop_at_cut = stop, .zip = {}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, "📊 PPTX（共 2 张幻灯片）\n\n" + text.substr(0, cut) + kNotice);
  }
}

TEST_F(OfficeText, LaterSlidesPastTheLimitAreDroppedWholeWithTheirHeader) {
  test::ZipMembers members;
  std::vector<std::pair<int, std::string>> kept;
  std::string lines;
  for (int i = 1; i <= 9; ++i) {
    // Forty lines of 22 bytes with their breaks, the header and the blank line make 951 bytes a
    // slide. Eight slides end at 7608, so the ninth starts inside the limit and runs past it.
    std::vector<std::string> paras(40, "Slide " + std::to_string(i) + " text line.....");
    members.push_back({"ppt/slides/slide" + std::to_string(i) + ".xml", pptx_slide(paras)});
    std::string t;
    for (const auto& p : paras) t += (t.empty() ? "" : "\n") + p;
    kept.push_back({i, t});
  }
  std::string all = slides_text(kept);
  ASSERT_GT(all.size(), kTextLimit);
  std::string head = all.substr(0, kTextLimit);
  // The marker includes "第" so that it matches the opening of a header and not its closing run.
  // The cut falls at 7608, keeping eight whole slides and the blank line after them.
  std::string expect = all.substr(0, head.rfind("─── 第")) + kNotice;
  auto path = zip(members, "pptm");
  EXPECT_EQ(*extract_pptx_text(path), "📊 PPTX（共 9 张幻灯片）\n\n" + expect);
  EXPECT_EQ(*extract_pptx_text(path, {.stop_at_cut = false, .zip = {}}),
            "📊 PPTX（共 9 张幻灯片）\n\n" + expect);
}

TEST_F(OfficeText, UnfinishedTagsEndTheScanWithoutRescanningTheRest) {
  // Each start tag without a ">" after it once sent the scan to the end again.
  std::string tail;
  // These are 2.5 MB of opened tags. No time is measured, so a scan restarting at each tag would
  // show up just as a very long run.
  for (int i = 0; i < 500000; ++i) tail += "<w:t ";
  EXPECT_EQ(*docx_body("<w:p><w:r><w:t>ok</w:t></w:r></w:p>" + tail), "ok");
}

TEST_F(OfficeText, ThousandsOfSlidesAreReadInOnePass) {
  test::ZipMembers members;
  for (int i = 1; i <= 5000; ++i)
    members.push_back({std::string("ppt/slides/slide").append(std::to_string(i)).append(".xml"),
                       pptx_slide({std::string("s").append(std::to_string(i))})});
  auto path = zip(members, "pptx");
  auto early = extract_pptx_text(path);
  ASSERT_TRUE(early.ok()) << early.error();
  // The total covers all 5000 slide members although the text is cut long before them. Byte order
  // puts slides 1, 10, 100 and 1000 first.
  EXPECT_TRUE(
      early->starts_with("📊 PPTX（共 5000 张幻灯片）\n\n─── 第 1 张 ───\ns1\n\n─── 第 2 张 "
                         "───\ns10\n\n─── 第 3 张 ───\ns100\n\n─── 第 4 张 ───\ns1000\n\n"))
      << early->substr(0, 200);
  EXPECT_TRUE(early->ends_with(kNotice));
  EXPECT_EQ(*early, *extract_pptx_text(path, {.stop_at_cut = false, .zip = {}}));
}

TEST_F(OfficeText, DamageAfterACertainCutIsNotReadByTheEarlyStop) {
  std::vector<std::string> paras(200, std::string(60, 'w'));
  // The first slide alone passes the limit, so its cut is settled before the invalid byte in the
  // second is reached.
  auto path = zip({{"ppt/slides/slide1.xml", pptx_slide(paras)},
                   {"ppt/slides/slide2.xml", pptx_slide({"bad \xFF"})}},
                  "pptx");
  auto early = extract_pptx_text(path);
  ASSERT_TRUE(early.ok()) << early.error();
  EXPECT_TRUE(early->ends_with(std::string(60, 'w') + kNotice)) << *early;
  // Reading everything does reach the bad slide, and then the whole call fails, even though the
  // text to return would have been the same.
  EXPECT_EQ(extract_pptx_text(path, {.stop_at_cut = false, .zip = {}}).error(),
            "幻灯片 XML 读取失败: stream did not contain valid UTF-8");
}

TEST_F(OfficeText, PresentationFailures) {
  EXPECT_EQ(extract_pptx_text(zip({{"ppt/presentation.xml", "<p/>"}}, "pptx")).error(),
            "PPTX 文件中未找到幻灯片（文件可能损坏）");
  EXPECT_EQ(extract_pptx_text(zip({{"ppt/slides/slide1.xml", pptx_slide({})},
                                   {"ppt/slides/slide2.xml", pptx_slide({"  "})}},
                                  "pptx"))
                .error(),
            "PPTX 中未提取到文本内容（可能是纯图片幻灯片）");
  // Both slides are short, so no cut hides the second one, and its bad byte discards the good text
  // of the first.
  EXPECT_EQ(extract_pptx_text(zip({{"ppt/slides/slide1.xml", pptx_slide({"fine"})},
                                   {"ppt/slides/slide2.xml", pptx_slide({"bad \xFF byte"})}},
                                  "pptx"))
                .error(),
            "幻灯片 XML 读取失败: stream did not contain valid UTF-8");
  // An empty file does open, so the error is the ZIP one and not the one for a file that cannot be
  // opened.
  test::write_bytes(dir_ / "empty.pptx", "");
  EXPECT_TRUE(
      extract_pptx_text((dir_ / "empty.pptx").string()).error().starts_with("ZIP 解析失败: "));
}

}  // namespace
}  // namespace tarnwick
