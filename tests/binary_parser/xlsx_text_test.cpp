// Workbooks written from literals into real ZIP files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "binary_parser/document_fixtures.h"
#include "binary_parser/document_text.h"
#include "binary_parser/text_limit.h"
#include "binary_parser/xml_text.h"
#include "support/sandbox.h"

namespace tarnwick {
namespace {

using test::xlsx_shared;
using test::xlsx_sheet;
using test::xlsx_workbook;
const std::string kNotice(kTruncationNotice);

std::string numbered(int n) { return "─── 第 " + std::to_string(n) + " 个工作表 ───\n"; }
std::string named(const std::string& s) { return "─── 表格: " + s + " ───\n"; }

class XlsxText : public ::testing::Test {
 protected:
  Result<std::string> run(const test::ZipMembers& members, const ExtractOptions& opt = {}) {
    auto p = (dir_ / std::string("w").append(std::to_string(n_++)).append(".xlsx")).string();
    test::write_zip(p, members);
    return extract_xlsx_text(p, opt);
  }
  // One sheet, no workbook member, optional shared strings.
  std::string sheet_text(const std::string& rows,
                         const std::vector<std::string>* shared = nullptr) {
    test::ZipMembers m{{"xl/worksheets/sheet1.xml", xlsx_sheet(rows)}};
    if (shared) m.push_back({"xl/sharedStrings.xml", xlsx_shared(*shared)});
    auto r = run(m);
    EXPECT_TRUE(r.ok()) << r.error();
    if (!r.ok()) return {};
    EXPECT_TRUE(r->starts_with(numbered(1))) << *r;
    EXPECT_TRUE(r->ends_with("\n\n")) << *r;
    return r->substr(numbered(1).size(), r->size() - numbered(1).size() - 2);
  }
  std::filesystem::path dir_ = test::make_temp_dir("xlsx");
  int n_ = 0;
};

TEST_F(XlsxText, CellsAndRows) {
  std::vector<std::string> five{"Name", "Age", "  padded  ", "x", "y"};
  struct Case {
    const char* rows;
    const char* text;
  } cases[] = {
      {R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c></row>)", "Name\tAge"},
      // Empty cells leave no gap; every line but the last keeps its tab.
      {R"(<row r="1"><c r="A1"><v>1</v></c><c r="B1"/><c r="C1"><v>3</v></c></row>)", "1\t3"},
      {R"(<row r="1"><c r="A1"><v>1</v></c><c r="B1"/><c r="C1"><v>3</v></c></row>)"
       R"(<row r="2"><c r="A2"><v>4</v></c></row>)",
       "1\t3\t\n4"},
      // Shared numbers past the table, unreadable, or with a "+"; trimmed entries.
      {R"(<row><c t="s"><v>7</v></c><c t="s"><v>x1</v></c><c t="s"><v> +2 </v></c></row>)",
       "padded"},
      // The type attribute may come before the reference.
      {R"(<row r="1"><c t="s" r="A1"><v>1</v></c><c s="3" t="n"><v>1</v></c></row>)", "Age\t1"},
      // Inline strings and formula results have their entities resolved.
      {R"(<row><c t="inlineStr"><is><t>A &amp; B</t></is></c><c t="str"><f>A1</f><v>C &amp;lt; D</v></c></row>)",
       "A & B\tC < D"},
      // A self-closing row is an empty row: it takes nothing from the next one.
      {R"(<row r="1"><c><v>1</v></c></row><row r="2" spans="1:3"/><row r="3"><c><v>3</v></c></row>)",
       "1\t\n\n3"},
      // A row left open holds what follows up to the next row end; the walk goes
      // on after that end.
      {R"(<row><c><v>1</v></c><row><c><v>2</v></c></row><row><c><v>3</v></c></row>)", "1\t2\t\n3"},
      // A later value replaces an earlier one; an empty element clears it.
      {R"(<row><c><v>old</v><v>new</v></c><c><v>gone</v><v /></c></row>)", "new"},
      // Dates and booleans show their stored values.
      {R"(<row><c s="1"><v>45292</v></c><c t="b"><v>1</v></c></row>)", "45292\t1"},
  };
  for (const auto& c : cases) EXPECT_EQ(sheet_text(c.rows, &five), c.text) << c.rows;
}

TEST_F(XlsxText, SharedStringsAndSheetNames) {
  std::string shared = R"(<sst><si><t>plain</t></si><si><r><t xml:space="preserve">rich </t></r>)"
                       R"(<r><rPr><b/></rPr><t>text</t></r><rPh><t>ph</t></rPh></si><si/>)"
                       R"(<si><t/></si><si><t>after empties</t></si></sst>)";
  std::string rows;
  for (int i = 0; i < 5; ++i) rows += "<row><c t=\"s\"><v>" + std::to_string(i) + "</v></c></row>";
  auto r = run({{"xl/workbook.xml", xlsx_workbook({"R&D", ""})},
                {"xl/sharedStrings.xml", shared},
                {"xl/worksheets/sheet1.xml", xlsx_sheet(rows)},
                {"xl/worksheets/sheet2.xml", xlsx_sheet("<row><c><v>2</v></c></row>")}});
  ASSERT_TRUE(r.ok()) << r.error();
  // Empty items keep their numbers, so the last cell still finds its text.
  EXPECT_EQ(*r,
            named("R&D") + "plain\t\nrich textph\t\n\n\nafter empties\n\n" + numbered(2) + "2\n\n");
}

TEST_F(XlsxText, SheetsAreReadUpToTheFirstMissingNumberWhateverTheArchiveOrder) {
  auto r = run({{"xl/worksheets/sheet4.xml", xlsx_sheet("<row><c><v>four</v></c></row>")},
                {"xl/worksheets/sheet2.xml", xlsx_sheet("")},
                {"xl/worksheets/sheet1.xml",
                 xlsx_sheet(R"(<row><c><v>one</v></c><c t="s"><v>0</v></c></row>)")},
                {"xl/sharedStrings.xml", xlsx_shared({"shared"})}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, numbered(1) + "one\tshared\n\n" + numbered(2) + "\n\n");
}

TEST_F(XlsxText, DeeplyNestedUnfinishedRowsAreReadOnce) {
  // Resuming inside a row would read this 200000 times over.
  std::string rows;
  for (int i = 0; i < 200000; ++i) rows += "<row><c><v>v</v></c>";
  auto r = run({{"xl/worksheets/sheet1.xml", xlsx_sheet(rows + "</row>")}},
               {.stop_at_cut = false, .zip = {}});
  ASSERT_TRUE(r.ok()) << r.error();
  // One long row without a line break: cut at the limit.
  std::string text = numbered(1);
  while (text.size() < kTextLimit) text += "v\t";
  EXPECT_EQ(*r, text.substr(0, kTextLimit) + kNotice);
}

TEST_F(XlsxText, DamagedOptionalMembersOnlyLoseWhatTheyHold) {
  auto r = run({{"xl/workbook.xml", "<sheet name=\"bad \xFF\"/>"},
                {"xl/sharedStrings.xml", "<sst><si><t>x\xC3</t></si></sst>"},
                {"xl/worksheets/sheet1.xml",
                 xlsx_sheet(R"(<row><c t="s"><v>0</v></c><c><v>5</v></c></row>)")}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, numbered(1) + "5\n\n");
}

TEST_F(XlsxText, Failures) {
  EXPECT_EQ(run({{"xl/workbook.xml", xlsx_workbook({"a"})},
                 {"xl/worksheets/sheet2.xml", xlsx_sheet("<row><c><v>1</v></c></row>")}})
                .error(),
            "XLSX 中未提取到文本内容");
  EXPECT_EQ(run({{"xl/worksheets/sheet1.xml", xlsx_sheet("<row><c><v>1</v></c></row>")},
                 {"xl/worksheets/sheet2.xml", xlsx_sheet("<row><c><v>\xC0\xAF</v></c></row>")}})
                .error(),
            "工作表 XML 读取失败: stream did not contain valid UTF-8");
  EXPECT_EQ(extract_xlsx_text((dir_ / "absent.xlsx").string()).error(),
            "文件打开失败: No such file or directory (os error 2)");
}

TEST_F(XlsxText, LongTextIsCutAtTheLastBoxRunAndStoppingEarlyChangesNothing) {
  std::vector<std::string> shared;
  std::string rows;
  for (int i = 0; i < 3000; ++i) {
    shared.push_back("string " + std::to_string(i));
    rows += "<row r=\"" + std::to_string(i + 1) + "\"><c t=\"s\"><v>" + std::to_string(i) +
            "</v></c><c><v>" + std::to_string(i * 3) + "</v></c></row>";
  }
  test::ZipMembers m{{"xl/workbook.xml", xlsx_workbook({"Short", "Long"})},
                     {"xl/sharedStrings.xml", xlsx_shared(shared)},
                     {"xl/worksheets/sheet1.xml", xlsx_sheet("<row><c><v>first</v></c></row>")},
                     {"xl/worksheets/sheet2.xml", xlsx_sheet(rows)},
                     {"xl/worksheets/sheet3.xml", xlsx_sheet(rows)}};
  auto early = run(m);
  ASSERT_TRUE(early.ok()) << early.error();
  // The last "───" inside the limit is the closing run of sheet 2's header,
  // which would keep nothing of the sheet: the cut is at the last line break.
  std::string text = named("Short") + "first\n\n" + named("Long");
  for (int i = 0; i < 3000; ++i)
    text += "string " + std::to_string(i) + "\t" + std::to_string(i * 3) + "\t\n";
  EXPECT_EQ(*early, text.substr(0, text.substr(0, kTextLimit).rfind('\n')) + kNotice);
  EXPECT_EQ(*run(m, {.stop_at_cut = false, .zip = {}}), *early);

  // A header past the first half of the limit is still where the cut goes.
  std::string long_first;
  for (int i = 0; i < 300; ++i) {
    long_first += "<row><c><v>";
    long_first += std::string(15, 'f');
    long_first += "</v></c></row>";
  }
  m[2].second = xlsx_sheet(long_first);
  auto late = run(m);
  ASSERT_TRUE(late.ok()) << late.error();
  EXPECT_TRUE(late->ends_with("─── 表格: Long " + kNotice)) << *late;
  EXPECT_GT(late->size(), kTextLimit / 2);
}

// Some libraries write every element with a namespace prefix; any prefix names
// the same element, and the end tags carry it too.
TEST_F(XlsxText, PrefixedElementNamesAreReadAsTheirElements) {
  const std::string wb =
      R"(<x:workbook xmlns:x="m"><x:sheets><x:sheet name="Data" sheetId="1"/></x:sheets></x:workbook>)";
  const std::string shared =
      R"(<x:sst xmlns:x="m"><x:si><x:t>Name</x:t></x:si><x:si><x:r><x:t>A</x:t></x:r><x:r><x:t>ge</x:t></x:r></x:si></x:sst>)";
  const std::string sheet =
      R"(<x:worksheet xmlns:x="m"><x:sheetData><x:row r="1"><x:c r="A1" t="s"><x:v>0</x:v></x:c>)"
      R"(<x:c r="B1" t="s"><x:v>1</x:v></x:c></x:row><x:row r="2"><x:c r="A2" t="inlineStr">)"
      R"(<x:is><x:t>A &amp; B</x:t></x:is></x:c><x:c r="B2"><x:v>42</x:v></x:c></x:row>)"
      R"(<x:row r="3"/><s2:row><s2:c><s2:v>other</s2:v></s2:c></s2:row></x:sheetData></x:worksheet>)";
  auto r = run({{"xl/workbook.xml", wb},
                {"xl/sharedStrings.xml", shared},
                {"xl/worksheets/sheet1.xml", sheet}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, named("Data") + "Name\tAge\t\nA & B\t42\t\n\nother\n\n");
  // A name that only looks like a prefix is no element of the sheet.
  EXPECT_EQ(sheet_text("<row><c><v>1</v></c></row><xrow:x><c><v>2</v></c></xrow:x>"), "1");
}

TEST(XmlEntities, ReplacedInTheirFixedOrder) {
  EXPECT_EQ(
      unescape_xml_entities("a &amp; b &lt;c&gt; &quot;&apos; &#10;&#13; &amp;lt; &#x41; &copy;"),
      "a & b <c> \"' \n\r < &#x41; &copy;");
}

}  // namespace
}  // namespace tarnwick
