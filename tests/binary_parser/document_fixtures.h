#pragma once
// Documents written by the tests themselves: ZIP archives whose members come
// from literals (through libarchive), and small PDFs with one line of text per
// text line, in Helvetica or in a CID font whose ToUnicode map names each
// character, so CJK text is extractable without any font file.
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/utf8.h"

namespace tarnwick::test {

using ZipMembers = std::vector<std::pair<std::string, std::string>>;

// A member made of pieces, each repeated: a member of hundreds of MiB is
// written without ever being held, and compresses to little on disk.
struct Piece {
  std::string text;
  size_t times = 1;
};
using StreamedMembers = std::vector<std::pair<std::string, std::vector<Piece>>>;

inline void write_zip_streamed(const std::filesystem::path& path, const StreamedMembers& members) {
  struct archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_zip_set_compression_deflate(a);
  if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK)
    throw std::runtime_error(archive_error_string(a));
  for (const auto& [name, pieces] : members) {
    size_t size = 0;
    for (const auto& p : pieces) size += p.text.size() * p.times;
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(size));
    if (archive_write_header(a, e) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
    for (const auto& p : pieces) {
      if (p.text.empty()) continue;
      // Repeated pieces go out in blocks of about 1 MiB.
      std::string block;
      size_t per_block = std::max<size_t>(1, (1u << 20) / p.text.size());
      for (size_t left = p.times; left > 0;) {
        size_t n = std::min(left, per_block);
        if (block.size() != n * p.text.size()) {
          block.clear();
          for (size_t i = 0; i < n; ++i) block += p.text;
        }
        if (archive_write_data(a, block.data(), block.size()) !=
            static_cast<la_ssize_t>(block.size()))
          throw std::runtime_error(archive_error_string(a));
        left -= n;
      }
    }
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
}

inline void write_zip(const std::filesystem::path& path, const ZipMembers& members) {
  StreamedMembers streamed;
  for (const auto& [name, data] : members) streamed.push_back({name, {Piece{data}}});
  write_zip_streamed(path, streamed);
}

inline void write_bytes(const std::filesystem::path& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

// XML escaping for literal text put into the fixtures' parts.
inline std::string xml_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// word/document.xml around a body.
inline std::string docx_document(const std::string& body) {
  return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
         "\n<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
         "<w:body>" +
         body + "<w:sectPr/></w:body></w:document>";
}

// One paragraph per text, one run each.
inline std::string docx_paragraphs(const std::vector<std::string>& paras) {
  std::string body;
  for (const auto& p : paras) {
    body += p.empty() ? "<w:p></w:p>" : "<w:p><w:r><w:t>" + xml_escape(p) + "</w:t></w:r></w:p>";
  }
  return docx_document(body);
}

inline std::string pptx_slide(const std::vector<std::string>& paras) {
  std::string body;
  for (const auto& p : paras)
    body += "<a:p><a:r><a:rPr lang=\"en-US\"/><a:t>" + xml_escape(p) + "</a:t></a:r></a:p>";
  return R"(<?xml version="1.0" encoding="UTF-8"?><p:sld xmlns:a="a" xmlns:p="p"><p:cSld><p:spTree>)"
         "<p:sp><p:txBody><a:bodyPr/>" +
         body + "</p:txBody></p:sp></p:spTree></p:cSld></p:sld>";
}

inline std::string xlsx_sheet(const std::string& rows) {
  return R"(<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="m"><sheetData>)" + rows +
         "</sheetData></worksheet>";
}

inline std::string xlsx_shared(const std::vector<std::string>& items) {
  std::string out = R"(<?xml version="1.0" encoding="UTF-8"?><sst xmlns="m" count="1">)";
  for (const auto& s : items) out += "<si><t>" + xml_escape(s) + "</t></si>";
  return out + "</sst>";
}

inline std::string xlsx_workbook(const std::vector<std::string>& names) {
  std::string out = R"(<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="m"><sheets>)";
  for (size_t i = 0; i < names.size(); ++i) {
    out += "<sheet name=\"" + xml_escape(names[i]) + "\" sheetId=\"" + std::to_string(i + 1) +
           "\" r:id=\"rId" + std::to_string(i + 1) + "\"/>";
  }
  return out + "</sheets></workbook>";
}

// A PDF file of objects numbered from 1 (object n is objs[n - 1], the catalogue
// first): the objects, the table of their offsets, the trailer with `extra`.
inline std::string pdf_of_objects(const std::vector<std::string>& objs,
                                  const std::string& extra = "") {
  std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objs.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
  }
  size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t off : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R" + extra +
         " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// A PDF of pages; each page is a list of lines drawn top to bottom. Lines that
// hold any character above U+007F are drawn in the CID font.
class PdfWriter {
 public:
  void add_page(std::vector<std::string> lines) { pages_.push_back(std::move(lines)); }
  // A page with a filled rectangle and no text, as a scanned page has none.
  void add_blank_page() { pages_.push_back({}); }
  // An Encrypt dictionary whose check values match no password: the file can
  // only be opened with a password nobody has.
  void lock() { locked_ = true; }

  std::string render() {
    // Character ids of the CID font, in order of first use.
    std::map<char32_t, unsigned> cids;
    std::vector<std::string> contents;
    for (const auto& page : pages_) contents.push_back(page_content(page, cids));

    std::vector<std::string> objs;  // object n is objs[n - 1]
    auto add = [&](std::string body) {
      objs.push_back(std::move(body));
      return objs.size();
    };
    add("<< /Type /Catalog /Pages 2 0 R >>");
    add("");  // pages, filled in below
    size_t helv =
        add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    size_t cmap = add(stream(to_unicode_cmap(cids)));
    size_t desc =
        add("<< /Type /FontDescriptor /FontName /TestCJK /Flags 4 /FontBBox [0 -120 1000 880] "
            "/ItalicAngle 0 /Ascent 880 /Descent -120 /CapHeight 700 /StemV 80 >>");
    size_t cid =
        add("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /TestCJK /CIDSystemInfo << /Registry "
            "(Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor " +
            ref(desc) + " /DW 1000 /CIDToGIDMap /Identity >>");
    size_t type0 =
        add("<< /Type /Font /Subtype /Type0 /BaseFont /TestCJK /Encoding /Identity-H "
            "/DescendantFonts [" +
            ref(cid) + "] /ToUnicode " + ref(cmap) + " >>");
    std::string kids;
    for (const auto& c : contents) {
      size_t content = add(stream(c));
      size_t page =
          add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font "
              "<< /F1 " +
              ref(helv) + " /F2 " + ref(type0) + " >> >> /Contents " + ref(content) + " >>");
      kids += ref(page) + " ";
    }
    size_t encrypt = 0;
    if (locked_) {
      std::string check(64, 'A');
      encrypt =
          add("<< /Filter /Standard /V 1 /R 2 /O <" + check + "> /U <" + check + "> /P -44 >>");
    }
    objs[1] =
        "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size()) + " >>";

    std::string lock_entries;
    if (encrypt)
      lock_entries = " /Encrypt " + ref(encrypt) + " /ID [<" + std::string(32, '0') + "> <" +
                     std::string(32, '0') + ">]";
    std::string out = pdf_of_objects(objs, lock_entries);
    return out;
  }

  void write(const std::filesystem::path& path) { write_bytes(path, render()); }

 private:
  static std::string ref(size_t n) { return std::to_string(n) + " 0 R"; }
  static std::string stream(const std::string& data) {
    return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
  }

  static std::string page_content(const std::vector<std::string>& lines,
                                  std::map<char32_t, unsigned>& cids) {
    if (lines.empty()) return "0.5 g 72 72 468 648 re f";
    // Small enough that every line stays on the page (text off the page is
    // not extracted).
    double leading = std::min(14.0, 700.0 / static_cast<double>(lines.size()));
    double size = leading * 0.8;
    // ... and every character stays inside the width (a CJK glyph is 1 em wide).
    for (const auto& line : lines) {
      auto chars = static_cast<double>(utf8_count_chars(line));
      if (chars > 0) size = std::min(size, 540.0 / chars);
    }
    std::string out = "BT\n" + num(leading) + " TL\n36 " + num(756) + " Td\n";
    for (const auto& line : lines) {
      bool ascii = true;
      for (unsigned char c : line) ascii = ascii && c < 0x80;
      if (ascii) {
        out += "/F1 " + num(size) + " Tf (";
        for (char c : line) {
          if (c == '(' || c == ')' || c == '\\') out += '\\';
          out += c;
        }
        out += ") Tj T*\n";
      } else {
        out += "/F2 " + num(size) + " Tf <";
        for (char32_t cp : utf8_to_u32(line)) {
          auto [it, fresh] = cids.emplace(cp, static_cast<unsigned>(cids.size() + 1));
          (void)fresh;
          char hex[8];
          std::snprintf(hex, sizeof hex, "%04X", it->second);
          out += hex;
        }
        out += "> Tj T*\n";
      }
    }
    return out + "ET";
  }

  static std::string num(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.3f", v);
    return b;
  }

  static std::string to_unicode_cmap(const std::map<char32_t, unsigned>& cids) {
    std::string out =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
        "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    std::vector<std::pair<unsigned, char32_t>> list;
    for (auto [cp, id] : cids) list.emplace_back(id, cp);
    for (size_t i = 0; i < list.size(); i += 100) {
      size_t n = std::min<size_t>(100, list.size() - i);
      out += std::to_string(n) + " beginbfchar\n";
      for (size_t j = i; j < i + n; ++j) {
        char line[48];
        char32_t cp = list[j].second;
        if (cp > 0xFFFF) {
          char32_t v = cp - 0x10000;
          std::snprintf(line, sizeof line, "<%04X> <%04X%04X>\n", list[j].first,
                        static_cast<unsigned>(0xD800 + (v >> 10)),
                        static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
        } else {
          std::snprintf(line, sizeof line, "<%04X> <%04X>\n", list[j].first,
                        static_cast<unsigned>(cp));
        }
        out += line;
      }
      out += "endbfchar\n";
    }
    return out + "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend";
  }

  std::vector<std::vector<std::string>> pages_;
  bool locked_ = false;
};

}  // namespace tarnwick::test
