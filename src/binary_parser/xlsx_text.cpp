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

  // Scans one row from its start tag ending at `gt`; `p` ends after the row.
  // Answers true when the limit was reached.
  bool row(size_t gt, size_t& p) {
    p = gt + 1;
    bool open = false, shared = false;
    std::string value;
    for (;;) {
      size_t lt = x.find_char('<', p);
      if (lt == XmlText::npos) {
        p = x.end();
        break;
      }
      p = lt;
      if (x.starts_with(p, "</row>")) {
        p += 6;
        break;
      }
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
      // the cells of the row after it. The walk goes on after the row's end:
      // resuming inside it would read a row nested in an unfinished one again,
      // once per level.
      bool empty_row = gt > r + 4 && x.byte_at(gt - 1) == '/';
      pos = gt + 1;
      if (!empty_row && row(gt, pos)) return true;
      sec.append_space("\n");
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
  std::optional<SharedStrings> table;
  const std::string workbook = "xl/workbook.xml", shared = "xl/sharedStrings.xml";
  z.visit_members([&](const std::string& name) { return name == workbook || name == shared; },
                  [&](const std::string& name, Result<XmlText*> text) {
                    if (!text) return;
                    try {
                      if (name == workbook) {
                        sheet_names = read_sheet_names(**text);
                      } else {
                        SharedStrings read;
                        read_shared_strings(**text, read);
                        table = std::move(read);
                      }
                    } catch (const MemberReadError&) {
                      if (name == workbook) sheet_names.clear();
                    }
                  });

  // Sheets 1, 2, ... up to the first number without a member.
  std::map<std::string, size_t> wanted;
  for (size_t n = 1; n <= 255; ++n) {
    std::string member = "xl/worksheets/sheet" + std::to_string(n) + ".xml";
    if (!z.contains(member)) break;
    wanted.emplace(member, n);
  }
  // One pass in the archive's order, each sheet scanned alone (at most until
  // its own text passes the limit), put together by number afterwards.
  struct Sheet {
    std::optional<std::string> open_error, read_error;
    std::string text;
    bool stopped = false;
  };
  std::vector<Sheet> sheets(wanted.size() + 1);
  z.visit_members([&](const std::string& name) { return wanted.contains(name); },
                  [&](const std::string& name, Result<XmlText*> text) {
                    Sheet& s = sheets[wanted.at(name)];
                    if (!text) {
                      s.open_error = text.error();
                      return;
                    }
                    TrimmedSection sec;
                    try {
                      SheetScan scan{**text, table ? &*table : nullptr, sec, 0, opt.stop_at_cut};
                      s.stopped = scan.rows();
                    } catch (const MemberReadError& e) {
                      s.read_error = e.what();
                      return;
                    }
                    s.text = sec.trimmed();
                  });

  std::string out;
  for (size_t n = 1; n <= wanted.size(); ++n) {
    const Sheet& s = sheets[n];
    if (s.open_error) return Err("读取工作表失败: " + *s.open_error);
    if (s.read_error) return Err("工作表 XML 读取失败: " + *s.read_error);
    auto name = sheet_names.find(n);
    out += name != sheet_names.end() ? "─── 表格: " + name->second + " ───\n"
                                     : "─── 第 " + std::to_string(n) + " 个工作表 ───\n";
    out += s.text;
    out += "\n\n";
    // Past the limit the cut is certain; later sheets cannot change it.
    if (opt.stop_at_cut && (s.stopped || out.size() > kTextLimit)) break;
  }
  if (out.empty()) return Err("XLSX 中未提取到文本内容");
  return cut_long_text(std::move(out), "───");
}

}  // namespace tarnwick
