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

// The table's bounds. An entry keeps what one cell can show before the cut,
// and entries past either bound read as absent (their cells empty): a
// workbook never costs more than this however many strings it declares.
constexpr size_t kMaxSharedStrings = size_t{1} << 22;
constexpr size_t kMaxSharedBytes = size_t{64} << 20;

// Entries numbered from 0, held in one buffer: a large table costs its text and
// four bytes per entry. Each is stored trimmed, as every cell uses it.
class SharedStrings {
 public:
  // False once the table is full; the entry is then not kept.
  bool add(std::string_view s) {
    if (ends_.size() >= kMaxSharedStrings || pool_.size() + s.size() > kMaxSharedBytes)
      return false;
    pool_.append(s);
    ends_.push_back(static_cast<uint32_t>(pool_.size()));
    return true;
  }
  size_t size() const { return ends_.size(); }
  std::string_view at(size_t i) const {
    size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(pool_).substr(begin, ends_[i] - begin);
  }

 private:
  std::string pool_;
  std::vector<uint32_t> ends_;
};

bool name_start_char(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool name_char(int c) {
  return name_start_char(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Where the element name of the tag at `pos` (a "<", or "</" with `closing`)
// begins, past a namespace prefix such as "x:" when there is one: workbooks
// from some libraries name every element with a prefix, and any prefix names
// the same element. npos when `pos` does not begin such a tag.
size_t local_name(XmlText& x, size_t pos, bool closing) {
  size_t p = pos + 1;
  if (closing) {
    if (x.byte_at(p) != '/') return XmlText::npos;
    ++p;
  }
  if (!name_start_char(x.byte_at(p))) return p;
  size_t q = p + 1;
  // Prefixes are short; a long name is no prefix.
  while (q < p + 64 && name_char(x.byte_at(q))) ++q;
  return x.byte_at(q) == ':' ? q + 1 : p;
}

// Whether the tag at `pos` names `name` (its first characters only, as "<row"
// and "<c" are matched); `after` is set past the name.
bool tag_named(XmlText& x, size_t pos, std::string_view name, bool closing, size_t& after) {
  size_t at = local_name(x, pos, closing);
  if (at == XmlText::npos || !x.starts_with(at, name)) return false;
  after = at + name.size();
  return true;
}

// An end tag "</name>" (any prefix) at `pos`; `after` is set past it.
bool closes(XmlText& x, size_t pos, std::string_view name, size_t& after) {
  size_t at;
  if (!tag_named(x, pos, name, true, at) || x.byte_at(at) != '>') return false;
  after = at + 1;
  return true;
}

// A start tag "<name" followed by white space or ">" (any prefix); `after` is
// set past the name.
bool opens_element(XmlText& x, size_t pos, std::string_view name, size_t& after) {
  if (!tag_named(x, pos, name, false, after)) return false;
  int c = x.byte_at(after);
  return c == '>' || is_tag_space(c);
}

// Streams the text of the element whose start tag begins at `lt` and ends at
// `gt` into `out`, entities resolved, up to its end tag (with the start tag's prefix) or the end
// of the member; sets `pos` after it. An empty element ("<t/>") has none.
void element_text(XmlText& x, size_t lt, size_t name_end, std::string_view name, size_t gt,
                  TrimmedSection& out, size_t& pos) {
  if (x.byte_at(gt - 1) == '/') {
    pos = gt + 1;
    return;
  }
  std::string close = "</";
  close += x.view(lt + 1, name_end - name.size());
  close += name;
  close += '>';
  // Most values end within what is already read: no streaming for them.
  if (size_t end = x.find_held(close, gt + 1); end != XmlText::npos) {
    std::string_view raw = x.view(gt + 1, end);
    if (raw.find('&') == std::string_view::npos) {
      out.append(raw);
    } else {
      out.append(unescape_xml_entities(raw));
    }
    pos = end + close.size();
    return;
  }
  PieceDecoder text([&out](std::string_view s) { out.append(s); }, /*unescape=*/true);
  size_t end = x.stream_until(close, gt + 1, [&](std::string_view piece) {
    if (!out.overflowed()) text.feed(piece);
  });
  text.finish();
  pos = end == XmlText::npos ? x.end() : end + close.size();
}

void read_shared_strings(XmlText& x, SharedStrings& table) {
  size_t pos = 0;
  for (;;) {
    size_t si = x.find_char('<', pos, /*drop=*/true);
    if (si == XmlText::npos) return;
    x.release(si);
    size_t after;
    int c = tag_named(x, si, "si", false, after) ? x.byte_at(after) : -1;
    if (c != '>' && c != '/' && !is_tag_space(c)) {
      pos = si + 1;
      continue;
    }
    size_t gt = x.find_char('>', after);
    if (gt == XmlText::npos) return;
    TrimmedSection item;
    size_t p = gt + 1;
    // An empty item ("<si/>") still takes its number, or every later cell would
    // show its neighbour's text.
    if (x.byte_at(gt - 1) != '/') {
      for (;;) {
        size_t lt = x.find_char('<', p, /*drop=*/true);
        if (lt == XmlText::npos) {
          p = x.end();
          break;
        }
        p = lt;
        size_t end;
        if (closes(x, p, "si", end)) {
          p = end;
          break;
        }
        size_t name_end;
        if (opens_element(x, p, "t", name_end)) {
          size_t tgt = x.find_char('>', name_end);
          if (tgt == XmlText::npos) {
            p += 1;
            continue;
          }
          element_text(x, p, name_end, "t", tgt, item, p);
          continue;
        }
        p += 1;
      }
    }
    if (!table.add(item.trimmed())) return;
    pos = p;
  }
}

// The attribute `attr` ("t", "name") of a start tag split at its quotes: the
// pieces outside quotes are the even ones, and a value follows each "attr=".
// Walked piece by piece, so a tag of many quotes costs no list of them.
std::optional<std::string_view> quoted_attribute(std::string_view tag, std::string_view attr) {
  std::string key = std::string(attr) + "=";
  size_t start = 0;
  for (;;) {
    size_t q = tag.find('"', start);
    if (q == std::string_view::npos) return std::nullopt;
    std::string_view p = tag.substr(start, q - start);
    size_t value_end = tag.find('"', q + 1);
    if (p.size() > key.size() && p.ends_with(key) && is_tag_space(p[p.size() - key.size() - 1]))
      return tag.substr(q + 1, value_end == std::string_view::npos ? value_end : value_end - q - 1);
    if (value_end == std::string_view::npos) return std::nullopt;
    start = value_end + 1;
  }
}

// Sheet names by their position in the workbook, which is how the worksheet
// members are numbered when a workbook is saved.
std::map<size_t, std::string> read_sheet_names(XmlText& x) {
  std::map<size_t, std::string> names;
  size_t pos = 0;
  size_t number = 0;
  for (;;) {
    size_t at = x.find_char('<', pos, /*drop=*/true);
    if (at == XmlText::npos) return names;
    x.release(at);
    size_t after;
    if (!tag_named(x, at, "sheet ", false, after)) {
      pos = at + 1;
      continue;
    }
    size_t gt = x.find_char('>', at);
    if (gt == XmlText::npos) return names;
    ++number;
    auto name = quoted_attribute(x.view(at, gt + 1), "name");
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

  void end_cell(const TrimmedSection& value, bool shared) {
    if (value.empty_after_trim()) return;
    std::string_view text;
    if (shared) {
      // Entries are stored trimmed (and an entry cut at its cap must keep
      // its last bytes, white space or not).
      auto i = shared_index(value.trimmed());
      if (table && i && *i < table->size()) text = table->at(*i);
    } else {
      text = value.trimmed();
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
    TrimmedSection value;
    for (;;) {
      size_t lt = x.find_char('<', p, /*drop=*/true);
      if (lt == XmlText::npos) {
        p = x.end();
        break;
      }
      p = lt;
      size_t after;
      if (closes(x, p, "row", after)) {
        p = after;
        break;
      }
      if (tag_named(x, p, "c", false, after)) {
        size_t cgt = x.find_char('>', after);
        if (cgt == XmlText::npos) {
          p += 1;
          continue;
        }
        auto type = quoted_attribute(x.view(p, cgt + 1), "t");
        shared = type && *type == "s";
        value = TrimmedSection();
        open = true;
        p = cgt + 1;
        continue;
      }
      if (open) {
        if (closes(x, p, "c", after)) {
          end_cell(value, shared);
          open = false;
          p = after;
          if (past_limit()) return true;
          continue;
        }
        bool v = opens_element(x, p, "v", after);
        if (v || opens_element(x, p, "t", after)) {
          size_t vgt = x.find_char('>', after);
          if (vgt == XmlText::npos) {
            p += 1;
            continue;
          }
          value = TrimmedSection();
          element_text(x, p, after, v ? "v" : "t", vgt, value, p);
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
      size_t r = x.find_char('<', pos, /*drop=*/true);
      if (r == XmlText::npos) return false;
      x.release(r);
      size_t name_end;
      if (!tag_named(x, r, "row", false, name_end)) {
        pos = r + 1;
        continue;
      }
      size_t gt = x.find_char('>', name_end);
      if (gt == XmlText::npos) {
        pos = r + 1;
        continue;
      }
      // A row written as an empty element is an empty row; it must not take
      // the cells of the row after it. The walk goes on after the row's end:
      // resuming inside it would read a row nested in an unfinished one again,
      // once per level.
      bool empty_row = gt > name_end && x.byte_at(gt - 1) == '/';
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
