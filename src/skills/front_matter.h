#pragma once
// Skills are commonly published with a YAML front-matter block at the top of
// their SKILL.md ("---", "name: …", "description: …", "---"). Only the two
// top-level keys that name and describe the skill are read, each as a
// one-line plain or quoted scalar; the rest of the block is ignored.
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

struct FrontMatter {
  std::optional<std::string> name;         // absent, or not a one-line scalar, or empty
  std::optional<std::string> description;  // the same
  size_t body_offset = 0;                  // where the text after the closing line begins
};

// The block at the very start of `text`: an opening line "---" and a closing
// line "---" or "..." (trailing blanks and one "\r" allowed on both). Without
// a closing line there is no block.
std::optional<FrontMatter> read_front_matter(std::string_view text);

}  // namespace tarnwick
