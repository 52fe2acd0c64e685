// Workbooks: one header per worksheet, one line per row, each non-empty cell
// value followed by a tab; shared strings resolved.
#include <charconv>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "binary_parser/document_text.h"
#include "binary_parser/text_limit.h"
#include "common/utf8.h"

namespace tarnwick {

namespace {

// Entries numbered from 0, held in one buffer: a large table costs its text and
// a few bytes per entry.
class SharedStrings {
 public:
  void add(std::string_view s) {
    pool_.append(s);
    ends_.push_back(pool_.size());
  }
  size_t size() const { return ends_.size(); }
  std::string_view at(size_t i) const {
    size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(pool_).substr(begin, ends_[i] - begin);
  }

 private:
  std::string pool_;
  std::vector<size_t> ends_;
};

bool opens_element(XmlText& x, size_t pos, std::string_view open) {
  if (!x.starts_with(pos, open)) return false;
  int c = x.byte_at(pos + open.size());
  return c == '>' || is_tag_space(c);
}

// The text of an element whose start tag ends at `gt`, up to `close` or the end
// of the member; sets `pos` after it. An empty element ("<t/>") has none.
std::string element_text(XmlText& x, size_t gt, std::string_view close, size_t& pos) {
  if (x.byte_at(gt - 1) == '/') {
    pos = gt + 1;
    return {};
  }
  size_t end = x.find(close, gt + 1);
  size_t text_end = end == XmlText::npos ? x.end() : end;
  std::string text = unescape_xml_entities(x.view(gt + 1, text_end));
  pos = end == XmlText::npos ? text_end : end + close.size();
  return text;
}

void read_shared_strings(XmlText& x, SharedStrings& table) {
  size_t pos = 0;
  for (;;) {
    size_t si = x.find("<si", pos);
    if (si == XmlText::npos) return;
    x.release(si);
    int c = x.byte_at(si + 3);
    if (c != '>' && c != '/' && !is_tag_space(c)) {
      pos = si + 1;
      continue;
    }
    size_t gt = x.find_char('>', si + 3);
    if (gt == XmlText::npos) return;
    std::string item;
    size_t p = gt + 1;
    // An empty item ("<si/>") still takes its number, or every later cell would
    // show its neighbour's text.
    if (x.byte_at(gt - 1) != '/') {
      for (;;) {
        size_t lt = x.find_char('<', p);
        if (lt == XmlText::npos) {
          p = x.end();
          break;
        }
        p = lt;
        if (x.starts_with(p, "</si>")) {
          p += 5;
          break;
        }
        if (opens_element(x, p, "<t")) {
          size_t tgt = x.find_char('>', p + 2);
          if (tgt == XmlText::npos) {
            p += 1;
            continue;
          }
          item += element_text(x, tgt, "</t>", p);
          continue;
        }
        p += 1;
      }
    }
    table.add(item);
    pos = p;
  }
}

std::vector<std::string_view> split_quotes(std::string_view s) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (;;) {
    size_t q = s.find('"', start);
    pieces.push_back(s.substr(start, q == std::string_view::npos ? q : q - start));
    if (q == std::string_view::npos) return pieces;
    start = q + 1;
  }
}

// The attribute `attr` ("t", "name") of a start tag split at its quotes: the
// pieces outside quotes are the even ones, and a value follows each "attr=".
std::optional<std::string_view> quoted_attribute(const std::vector<std::string_view>& pieces,
                                                 std::string_view attr) {
  std::string key = std::string(attr) + "=";
  for (size_t i = 0; i + 1 < pieces.size(); i += 2) {
    std::string_view p = pieces[i];
    if (p.size() > key.size() && p.ends_with(key) && is_tag_space(p[p.size() - key.size() - 1]))
      return pieces[i + 1];
  }
  return std::nullopt;
}

// Sheet names by their position in the workbook, which is how the worksheet
// members are numbered when a workbook is saved.
std::map<size_t, std::string> read_sheet_names(XmlText& x) {
  std::map<size_t, std::string> names;
  size_t pos = 0;
  size_t number = 0;
  for (;;) {
    size_t at = x.find("<sheet ", pos);
    if (at == XmlText::npos) return names;
    x.release(at);
    size_t gt = x.find_char('>', at);
    if (gt == XmlText::npos) return names;
    ++number;
    auto name = quoted_attribute(split_quotes(x.view(at, gt + 1)), "name");
    if (name && !name->empty()) names.emplace(number, unescape_xml_entities(*name));
    pos = gt + 1;
  }
}

std::optional<size_t> shared_index(std::string_view v) {
  std::string_view s = trim_white_space(v);
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return static_cast<size_t>(n);
}

struct SheetScan {
  XmlText& x;
  const SharedStrings* table;  // null: no table
  TrimmedSection& sec;
  size_t before;
  bool stop;

  void end_cell(const std::string& value, bool shared) {
    if (value.empty()) return;
    std::string text;
    if (shared) {
      auto i = shared_index(value);
      if (table && i && *i < table->size()) text = trim_white_space(table->at(*i));
    } else {
      text = trim_white_space(value);
    }
    if (text.empty()) return;
    sec.append_solid(text);
    sec.append_space("\t");
  }

  bool past_limit() const { return stop && before + sec.trimmed_size() > kTextLimit; }

  // Scans one row from its start tag ending at `gt`. Answers true when the
  // limit was reached.
  bool row(size_t gt) {
    size_t p = gt + 1;
    bool open = false, shared = false;
    std::string value;
    for (;;) {
      size_t lt = x.find_char('<', p);
      if (lt == XmlText::npos) break;
      p = lt;
      if (x.starts_with(p, "</row>")) break;
      if (x.starts_with(p, "<c")) {
        size_t cgt = x.find_char('>', p + 2);
        if (cgt == XmlText::npos) {
          p += 1;
          continue;
        }
        auto type = quoted_attribute(split_quotes(x.view(p, cgt + 1)), "t");
        shared = type && *type == "s";
        value.clear();
        open = true;
        p = cgt + 1;
        continue;
      }
      if (open) {
        if (x.starts_with(p, "</c>")) {
          end_cell(value, shared);
          open = false;
          p += 4;
          if (past_limit()) return true;
          continue;
        }
        bool v = opens_element(x, p, "<v");
        if (v || opens_element(x, p, "<t")) {
          size_t vgt = x.find_char('>', p + 2);
          if (vgt == XmlText::npos) {
            p += 1;
            continue;
          }
          value = element_text(x, vgt, v ? "</v>" : "</t>", p);
          continue;
        }
      }
      p += 1;
    }
    return false;
  }

  bool rows() {
    size_t pos = 0;
    for (;;) {
      size_t r = x.find("<row", pos);
      if (r == XmlText::npos) return false;
      x.release(r);
      size_t gt = x.find_char('>', r + 4);
      if (gt == XmlText::npos) {
        pos = r + 1;
        continue;
      }
      // A row written as an empty element is an empty row; it must not take
      // the cells of the row after it.
      bool empty_row = gt > r + 4 && x.byte_at(gt - 1) == '/';
      if (!empty_row && row(gt)) return true;
      sec.append_space("\n");
      pos = r + 1;
    }
  }
};

}  // namespace

Result<std::string> extract_xlsx_text(const std::string& path, const ExtractOptions& opt) {
  auto zip = ZipArchive::open(path, opt.zip);
  if (!zip) return Err(zip.error());
  ZipArchive& z = **zip;

  // Neither of these is required: without them headers are numbered and
  // shared-string cells are empty.
  std::map<size_t, std::string> sheet_names;
  if (z.contains("xl/workbook.xml")) {
    if (auto t = z.open_member("xl/workbook.xml")) {
      try {
        sheet_names = read_sheet_names(**t);
      } catch (const MemberReadError&) {
        sheet_names.clear();
      }
    }
  }
  std::optional<SharedStrings> table;
  if (z.contains("xl/sharedStrings.xml")) {
    if (auto t = z.open_member("xl/sharedStrings.xml")) {
      try {
        SharedStrings read;
        read_shared_strings(**t, read);
        table = std::move(read);
      } catch (const MemberReadError&) {
        table.reset();
      }
    }
  }

  std::string out;
  for (size_t n = 1; n <= 255; ++n) {
    std::string member = "xl/worksheets/sheet" + std::to_string(n) + ".xml";
    if (!z.contains(member)) break;
    auto text = z.open_member(member);
    if (!text) return Err("读取工作表失败: " + text.error());
    auto name = sheet_names.find(n);
    std::string header = name != sheet_names.end()
                             ? "─── 表格: " + name->second + " ───\n"
                             : "─── 第 " + std::to_string(n) + " 个工作表 ───\n";
    TrimmedSection sec;
    bool stopped = false;
    try {
      SheetScan scan{**text, table ? &*table : nullptr, sec, out.size() + header.size(),
                     opt.stop_at_cut};
      stopped = scan.rows();
    } catch (const MemberReadError& e) {
      return Err(std::string("工作表 XML 读取失败: ") + e.what());
    }
    out += header;
    out += sec.trimmed();
    out += "\n\n";
    if (stopped || (opt.stop_at_cut && out.size() > kTextLimit)) break;
  }
  if (out.empty()) return Err("XLSX 中未提取到文本内容");
  return cut_long_text(std::move(out), "───");
}

}  // namespace tarnwick
