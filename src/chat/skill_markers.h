#pragma once
// Skill markers ("<skill:name>", the name of ASCII letters, digits, "_" and
// "-") in a streamed answer. The scan is incremental: text before an open
// "<skill:..." tail is settled once, so each piece costs about its own length,
// and the result equals a fresh left-to-right scan of the whole answer so far.
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tarnwick {

class SkillMarkerScanner {
 public:
  // Appends a piece of the answer.
  void append(std::string_view piece);

  // The answer so far with every complete marker removed; an open tail that
  // may still become a marker is shown as text.
  const std::string& cleaned() const { return text_; }

  // Every marker name found so far, each once, in order of first appearance.
  const std::vector<std::string>& names() const { return names_; }

 private:
  void scan(std::string_view s);
  void found(std::string_view name);

  std::string text_;
  size_t tail_begin_ = std::string::npos;  // where an open tail starts in text_
  std::vector<std::string> names_;
  std::unordered_set<std::string> seen_;
};

// The whole-text form: `text` without its markers, and the distinct names.
std::string strip_skill_markers(std::string_view text, std::vector<std::string>* names = nullptr);

}  // namespace tarnwick
