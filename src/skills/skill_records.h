#pragma once
// The skill records exchanged with the front end, the search service, the
// maker's skills index, the local edit list and the catalogue file, with one
// strict reader for all of them. The reader refuses what a lenient JSON library
// would quietly accept (a repeated key keeps its last value there, null turns
// into an empty text), because a faulty index must never be half-read and then
// uploaded back.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace tarnwick {

// One skill of the market or of the index.
struct SkillInfo {
  std::string slug;
  std::string name;
  std::string description;
  std::string category;
  std::string author;
  std::string version;
  std::string download_url;
  bool downloadable = false;
  bool operator==(const SkillInfo&) const = default;
};

struct SkillsIndex {
  uint64_t total = 0;  // as read; not compared with skills.size()
  std::vector<SkillInfo> skills;
  bool operator==(const SkillsIndex&) const = default;
};

// One hit of a search reply.
struct RawSearchItem {
  std::string slug;
  std::string name;
  std::string description;
  std::string category;
  std::string author;
  std::string version;
  std::string source;
  bool operator==(const RawSearchItem&) const = default;
};

struct SearchResponse {
  std::vector<RawSearchItem> results;
  bool operator==(const SearchResponse&) const = default;
};

// One skill listed from local data (the skills folder, the catalogue). Written
// only; `name` comes before `slug` on the wire.
struct LocalSkill {
  std::string name;
  std::string slug;
  std::string description;
  std::string source;
  std::string category;
  std::string author;
  std::string version;
  bool operator==(const LocalSkill&) const = default;
};

// One folder of the skills folder. The one record key in camelCase is
// `savedOnly`.
struct InstalledSkill {
  std::string slug;
  bool saved_only = false;
  bool operator==(const InstalledSkill&) const = default;
};

// An entry of the optional catalogue file "skills.json".
struct BundledSkill {
  std::string slug;
  std::string name;
  std::string description;
  std::string category;
  std::string author;
  std::string version;
  bool operator==(const BundledSkill&) const = default;
};

struct SkillsFile {
  std::vector<BundledSkill> skills;  // required member
  bool operator==(const SkillsFile&) const = default;
};

// Readers. A document is one record in the object form or the positional
// (array) form, surrounded only by white space. Errors carry the message and
// " at line L column C" where the reader stopped. Reading from bytes also
// refuses invalid UTF-8 in every key and every kept text (skipped members are
// not examined); text handed to the text readers is taken as valid already.
Result<SkillsIndex> read_skills_index_bytes(std::string_view bytes);
Result<SkillsIndex> read_skills_index_text(std::string_view text);
Result<SearchResponse> read_search_response_bytes(std::string_view bytes);
Result<SkillsFile> read_skills_file_text(std::string_view text);

// A SkillInfo from an argument that arrived parsed with the others. Same rules,
// no position, and a positional form longer than the record is "invalid length
// N, expected fewer elements in array".
Result<SkillInfo> skill_info_from_json(const json& value);

// Writers: every field in declaration order, nothing null, nothing left out.
ojson to_json(const SkillInfo& s);
ojson to_json(const SkillsIndex& s);
ojson to_json(const RawSearchItem& s);
ojson to_json(const SearchResponse& s);
ojson to_json(const LocalSkill& s);
ojson to_json(const InstalledSkill& s);

// Compact form: no white space between tokens; control characters as \b \t \n
// \f \r or \u00XX, non-ASCII and "/" unescaped.
std::string to_compact_json(const ojson& j);

// The index file form of "skills_upload.json": two-space indentation, one
// member per line, "[]" for an empty list, no line break after the final "}".
std::string skills_index_file_text(const SkillsIndex& index);

}  // namespace tarnwick
