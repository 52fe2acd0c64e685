// bench/documents.sh's helper.
//   make-pdf OUT PAGES      a PDF of PAGES pages of Latin and CJK lines
//   make-xlsx OUT ROWS      a workbook with ROWS rows of mixed cells
//   pdf FILE full|early     extract_pdf_text without / with the early stop
//   xlsx FILE full|early    extract_xlsx_text likewise
//   make-hostile KIND OUT   the hostile documents bench/documents_window.mjs
//                           sends through the real program (KIND: shared-string,
//                           slide-runs, docx-run, docx-tag, empty-items, long-xlsx,
//                           long-docx)
// The extract modes print "<bytes answered> <milliseconds> <peak RSS KiB>".
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "binary_parser/document_fixtures.h"
#include "binary_parser/document_text.h"

namespace {

using namespace tarnwick;

// Draws come straight from the generator with a modulo, and not through a library distribution,
// whose results may differ between implementations. The caller owns the generator, so an added or
// removed call shifts everything drawn after it.
std::string word(std::mt19937& rng) {
  static const char* kWords[] = {"alpha", "bravo",  "charlie", "delta",  "echo",   "foxtrot",
                                 "golf",  "hotel",  "india",   "juliet", "kilo",   "lima",
                                 "mike",  "number", "oscar",   "papa",   "quebec", "romeo"};
  return kWords[rng() % (sizeof kWords / sizeof *kWords)];
}

// Each page gets 48 lines. Those with l % 6 == 5 (5, 11, ... 47) are CJK, which makes 8 of them
// against 40 Latin ones.
int make_pdf(const char* out, int pages) {
  // A fixed seed gives the same text on every run, so timings of two runs compare the same
  // document.
  std::mt19937 rng(7);
  const std::u32string cjk = U"文档文本提取测试中国汉字页面内容阅读顺序字符映射表格数据";
  test::PdfWriter w;
  for (int p = 0; p < pages; ++p) {
    std::vector<std::string> lines;
    for (int l = 0; l < 48; ++l) {
      std::string line;
      if (l % 6 == 5) {
        std::u32string s;
        // Drawn as whole code points and converted afterwards, so no character is ever cut: 30 of
        // them make 90 bytes of UTF-8.
        for (int i = 0; i < 30; ++i) s += cjk[rng() % cjk.size()];
        line = u32_to_utf8(s);
      } else {
        while (line.size() < 80) line += word(rng) + " ";
        // Drops the space after the last word. The loop stops at 80 bytes or more and adds at most
        // 8 at a time, so a finished line has 79 to 86 bytes.
        line.pop_back();
      }
      lines.push_back(std::move(line));
    }
    w.add_page(std::move(lines));
  }
  w.write(out);
  return 0;
}

// Builds the sheet's XML in memory as one string, rows numbered from 1 as the cell references
// need. With 0 rows the sheet is still well formed, only empty.
int make_xlsx(const char* out, long rows) {
  std::mt19937 rng(11);
  std::vector<std::string> shared;
  // The table has 50000 strings whatever the row count, so even a small workbook carries the cost
  // of reading it.
  for (int i = 0; i < 50000; ++i)
    shared.push_back(word(rng) + " " + std::to_string(rng() % 100000));
  std::string sheet = R"(<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="m"><sheetData>)";
  for (long r = 1; r <= rows; ++r) {
    std::string n = std::to_string(r);
    // One cell of each kind per row: A holds an index into the shared strings and not the text
    // itself, B a decimal number, C a whole number from 40000 to 48999 with a style, D text inside
    // the cell, E a boolean. The index is taken modulo the table's size, so it always points at an
    // entry.
    sheet += "<row r=\"" + n + "\" spans=\"1:5\"><c r=\"A" + n + "\" t=\"s\"><v>" +
             std::to_string(rng() % shared.size()) + "</v></c><c r=\"B" + n + "\"><v>" +
             std::to_string(rng() % 1000000) + "." + std::to_string(rng() % 1000) +
             "</v></c><c r=\"C" + n + "\" s=\"1\"><v>" + std::to_string(40000 + rng() % 9000) +
             "</v></c><c r=\"D" + n + "\" t=\"inlineStr\"><is><t>" + word(rng) + " " + word(rng) +
             "</t></is></c><c r=\"E" + n + "\" t=\"b\"><v>" + std::to_string(rng() % 2) +
             "</v></c></row>";
  }
  sheet += "</sheetData></worksheet>";
  // The same sheet is stored under two members, so a full read meets twice ROWS rows.
  test::write_zip(out, {{"xl/workbook.xml", test::xlsx_workbook({"Data", "Copy"})},
                        {"xl/sharedStrings.xml", test::xlsx_shared(shared)},
                        {"xl/worksheets/sheet1.xml", sheet},
                        {"xl/worksheets/sheet2.xml", sheet}});
  return 0;
}

// Times the extraction call alone and prints one line for the script. On failure the message goes
// to stderr and the exit code is 1, so stdout never holds figures of a failed run.
int extract(bool pdf, const char* file, bool full) {
  ExtractOptions opt;
  opt.stop_at_cut = !full;
  auto start = std::chrono::steady_clock::now();
  auto r = pdf ? extract_pdf_text(file, opt) : extract_xlsx_text(file, opt);
  auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 1;
  }
  // A PDF is read by a helper process: its peak counts.
  struct rusage self {
  }, children{};
  getrusage(RUSAGE_SELF, &self);
  // Counts only children that have ended and been waited for, so this must come after the
  // extraction.
  getrusage(RUSAGE_CHILDREN, &children);
  // The larger of the two peaks, not their sum. Linux gives ru_maxrss in KiB, which is the unit
  // printed.
  std::printf("%zu %.1f %ld\n", r->size(), ms.count(),
              std::max(self.ru_maxrss, children.ru_maxrss));
  return 0;
}

// Each kind only describes its members, as pieces of text with a repeat count; the archive is
// written in one place at the end, so the huge members are never built as strings here.
int make_hostile(const std::string& kind, const char* out) {
  using test::Piece;
  // Decimal megabytes: 200 * MB is 200,000,000 repeats, which is also the byte count when the
  // piece is one character.
  constexpr size_t MB = 1000 * 1000;
  test::StreamedMembers m;
  if (kind == "shared-string") {
    // One 200 MB shared string, referenced from 12 sheets.
    m.push_back({"xl/sharedStrings.xml", {{"<sst><si><t>"}, {"s", 200 * MB}, {"</t></si></sst>"}}});
    // Every sheet's only cell points at index 0, the huge string. Copying it out for each sheet
    // would come to 12 x 200 MB = 2.4 GB.
    for (int i = 1; i <= 12; ++i)
      m.push_back(
          {"xl/worksheets/sheet" + std::to_string(i) + ".xml",
           {{"<worksheet><sheetData><row><c t=\"s\"><v>0</v></c></row></sheetData></worksheet>"}}});
  } else if (kind == "slide-runs") {
    // Four slides with one 250 MB run each, 1 GB of text in all.
    for (int i = 1; i <= 4; ++i)
      m.push_back({"ppt/slides/slide" + std::to_string(i) + ".xml",
                   {{"<p:sld><a:p><a:r><a:t>"}, {"r", 250 * MB}, {"</a:t></a:r></a:p></p:sld>"}}});
  } else if (kind == "docx-run") {
    m.push_back({"word/document.xml",
                 {{"<w:document><w:body><w:p><w:r><w:t>"},
                  {"w", 250 * MB},
                  {"</w:t></w:r></w:p></w:body></w:document>"}}});
  } else if (kind == "docx-tag") {
    // One start tag of 250 MB that never ends.
    m.push_back({"word/document.xml",
                 {{"<w:document><w:body><w:p><w:r><w:t>kept</w:t></w:r></w:p><w:p><w:r><w:t a=\""},
                  {"t", 250 * MB},
                  {"\">x</w:t></w:r></w:p></w:body></w:document>"}}});
  } else if (kind == "empty-items") {
    // 53 million items of five bytes, about 265 MB of XML that yields no text: the load is the
    // number of items, not their content.
    m.push_back({"xl/sharedStrings.xml", {{"<sst>"}, {"<si/>", 53 * MB}, {"</sst>"}}});
    // The cell holds a plain number and refers to none of the shared strings.
    m.push_back({"xl/worksheets/sheet1.xml",
                 {{"<worksheet><sheetData><row><c><v>1</v></c></row></sheetData></worksheet>"}}});
  } else if (kind == "long-xlsx") {
    // A first sheet far past the limit: rows of a few cells.
    std::string rows;
    // Row 3, for example, holds "item 3" and 21.
    for (int r = 1; r <= 2000; ++r)
      rows += "<row><c t=\"inlineStr\"><is><t>item " + std::to_string(r) + "</t></is></c><c><v>" +
              std::to_string(r * 7) + "</v></c></row>";
    m.push_back({"xl/workbook.xml", {{test::xlsx_workbook({"Sheet1"})}}});
    m.push_back({"xl/worksheets/sheet1.xml", {{test::xlsx_sheet(rows)}}});
  } else if (kind == "long-docx") {
    // A title, one blank line, then lines of text.
    std::vector<std::string> paras{"Report", ""};
    for (int i = 0; i < 400; ++i)
      paras.push_back("Line " + std::to_string(i) + " of the body text.");
    m.push_back({"word/document.xml", {{test::docx_paragraphs(paras)}}});
  } else {
    // An unknown kind leaves before the write, so no output file is made; main passes the 2 on as
    // its exit code.
    return 2;
  }
  test::write_zip_streamed(out, m);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && !std::strcmp(argv[1], "make-pdf")) return make_pdf(argv[2], std::atoi(argv[3]));
  if (argc == 4 && !std::strcmp(argv[1], "make-xlsx"))
    return make_xlsx(argv[2], std::atol(argv[3]));
  if (argc == 4 && !std::strcmp(argv[1], "make-hostile")) return make_hostile(argv[2], argv[3]);
  // Any last word other than "full" selects the early stop.
  if (argc == 4 && (!std::strcmp(argv[1], "pdf") || !std::strcmp(argv[1], "xlsx")))
    return extract(!std::strcmp(argv[1], "pdf"), argv[2], !std::strcmp(argv[3], "full"));
  std::fprintf(stderr, "usage: see the comment at the top of bench_documents.cpp\n");
  return 2;
}
