// Word documents and presentations: text runs and paragraph ends found by a
// small tag scanner over the main XML parts.
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "binary_parser/document_text.h"
#include "binary_parser/text_limit.h"

namespace tarnwick {

namespace {

struct RunNames {
  std::string para_end, run_open, run_close;
};

RunNames run_names(std::string_view ns) {
  std::string n(ns);
  return {"</" + n + ":p>", "<" + n + ":t", "</" + n + ":t>"};
}

// Appends the runs of one part to `sec`, a line feed per paragraph end. Run
// text is kept as written (a run may end in the space before the next one)
// with its entities resolved, and streamed: of a run of any length no more is
// held than the section keeps. Answers true when it stopped because the text
// so far, after `before` bytes that precede it, is already past the limit.
bool scan_runs(XmlText& x, const RunNames& n, TrimmedSection& sec, size_t before, bool stop) {
  size_t pos = 0;
  PieceDecoder runs([&sec](std::string_view s) { sec.append(s); }, /*unescape=*/true);
  for (;;) {
    size_t lt = x.find_char('<', pos, /*drop=*/true);
    if (lt == XmlText::npos) return false;
    pos = lt;
    x.release(pos);
    if (x.starts_with(pos, n.para_end)) {
      sec.append_space("\n");
      pos += n.para_end.size();
      continue;
    }
    size_t after = pos + n.run_open.size();
    int c = x.starts_with(pos, n.run_open) ? x.byte_at(after) : -1;
    if (c == '>' || is_tag_space(c)) {
      size_t gt = x.find_char('>', after);
      if (gt == XmlText::npos) {
        pos += 1;
        continue;
      }
      if (x.byte_at(gt - 1) == '/') {
        pos = gt + 1;
        continue;
      }
      // Most runs end within what is already read: no streaming for them.
      if (size_t held = x.find_held(n.run_close, gt + 1); held != XmlText::npos) {
        std::string_view raw = x.view(gt + 1, held);
        if (raw.find('&') == std::string_view::npos) {
          sec.append(raw);
        } else {
          sec.append(unescape_xml_entities(raw));
        }
        pos = held + n.run_close.size();
        if (stop && before + sec.trimmed_size() > kTextLimit) return true;
        continue;
      }
      size_t close = x.stream_until(n.run_close, gt + 1, [&](std::string_view piece) {
        if (!sec.overflowed()) runs.feed(piece);
      });
      runs.finish();
      pos = close == XmlText::npos ? x.end() : close + n.run_close.size();
      if (stop && before + sec.trimmed_size() > kTextLimit) return true;
      continue;
    }
    pos += 1;
  }
}

}  // namespace

Result<std::string> extract_docx_text(const std::string& path, const ExtractOptions& opt) {
  auto zip = ZipArchive::open(path, opt.zip);
  if (!zip) return Err(zip.error());
  const std::string member = "word/document.xml";
  if (!(*zip)->contains(member)) return Err("DOCX 文件中未找到 word/document.xml（文件可能损坏）");
  auto text = (*zip)->open_member(member);
  if (!text) return Err("读取 document.xml 失败: " + text.error());
  TrimmedSection sec;
  try {
    scan_runs(**text, run_names("w"), sec, 0, opt.stop_at_cut);
  } catch (const MemberReadError& e) {
    return Err(std::string("document.xml 读取失败: ") + e.what());
  }
  if (sec.empty_after_trim()) return Err("DOCX 中未提取到文本内容");
  return cut_long_text(std::string(sec.trimmed()), "\n\n");
}

Result<std::string> extract_pptx_text(const std::string& path, const ExtractOptions& opt) {
  auto zip = ZipArchive::open(path, opt.zip);
  if (!zip) return Err(zip.error());
  auto is_slide = [](const std::string& name) {
    return name.starts_with("ppt/slides/slide") && name.ends_with(".xml");
  };
  std::vector<std::string> slides;
  for (const auto& name : (*zip)->names()) {
    if (is_slide(name)) slides.push_back(name);
  }
  if (slides.empty()) return Err("PPTX 文件中未找到幻灯片（文件可能损坏）");
  // Byte order of the whole names: slide10 comes before slide2, and the headers
  // are numbered in this order.
  std::sort(slides.begin(), slides.end());
  // One pass over the slides in the archive's order; each is scanned alone
  // (at most until its own text passes the limit) and they are put together
  // in byte order afterwards, with the errors of the first failing one.
  struct Slide {
    std::optional<std::string> open_error, read_error;
    std::string text;
    bool stopped = false;
  };
  std::map<std::string, Slide> read;
  const RunNames names = run_names("a");
  (*zip)->visit_members(is_slide, [&](const std::string& name, Result<XmlText*> text) {
    Slide& s = read[name];
    if (!text) {
      s.open_error = text.error();
      return;
    }
    TrimmedSection sec;
    try {
      s.stopped = scan_runs(**text, names, sec, 0, opt.stop_at_cut);
    } catch (const MemberReadError& e) {
      s.read_error = e.what();
      return;
    }
    s.text = sec.trimmed();
  });

  std::string out;
  size_t number = 0;
  for (const auto& name : slides) {
    ++number;
    auto it = read.find(name);
    if (it == read.end() || it->second.open_error == kMemberNotFound)
      return Err("找不到幻灯片: " + name);
    const Slide& s = it->second;
    if (s.open_error) return Err("读取幻灯片失败: " + *s.open_error);
    if (s.read_error) return Err("幻灯片 XML 读取失败: " + *s.read_error);
    if (!s.text.empty()) {
      out += "─── 第 " + std::to_string(number) + " 张 ───\n";
      out += s.text;
      out += "\n\n";
    }
    // Past the limit the cut is certain; later slides cannot change it.
    if (opt.stop_at_cut && (s.stopped || out.size() > kTextLimit)) break;
  }
  if (out.empty()) return Err("PPTX 中未提取到文本内容（可能是纯图片幻灯片）");
  return "📊 PPTX（共 " + std::to_string(slides.size()) + " 张幻灯片）\n\n" +
         cut_long_text(std::move(out), "─── 第");
}

}  // namespace tarnwick
