/*
 * Reads JSON text into typed records and writes records back as JSON. Each record type that can be
 * read has a table of keys, required marks and read functions; the generic readers move a
 * StrictJsonCursor through the text and look up in that table what a value means, so the object
 * form and the array form share one description. Nested lists return to read_record through
 * read_list. A rule that is broken anywhere throws JsonReadError, which the entry points turn into
 * an Err, so a caller gets a whole record or a message. The writers do not use the tables: a new
 * field has to be added to both.
 */
#include "skills/skill_records.h"

#include "skills/strict_json_cursor.h"

namespace tarnwick {
namespace {

using skills_json::JsonReadError;
using skills_json::StrictJsonCursor;

// A record's fields in declaration order; the required ones come first.
template <class R>
struct FieldDef {
  // The place in the table is also the index in the array form, so moving an entry changes which
  // array element feeds which field.
  std::string_view key;
  // read_positional counts required entries only up to the first optional one; a required field
  // placed after an optional one would go unchecked in the array form.
  bool required;
  // Called with the cursor at the value; the callers go straight on to ask whether another member
  // or element follows.
  void (*read)(StrictJsonCursor&, R&);
};

// Declared without a body, so reading a type that has no table fails to compile.
template <class R>
struct RecordDef;

// Needed ahead of its definition because the cycle has no natural start: tables call read_list,
// read_list calls read_record, and read_record needs the tables.
template <class R>
R read_record(StrictJsonCursor& c);

// Reads an element before asking whether the list goes on, so an empty list has to leave through
// open_list. For two elements, list_continues answers true once, then false, and both are
// returned.
template <class R>
std::vector<R> read_list(StrictJsonCursor& c) {
  std::vector<R> out;
  if (!c.open_list()) return out;
  for (;;) {
    out.push_back(read_record<R>(c));
    if (!c.list_continues()) return out;
  }
}

template <>
struct RecordDef<SkillInfo> {
  static constexpr std::string_view name = "struct SkillInfo";
  // Filled during static initialisation; a reader called from another file's static initialiser
  // could find this table still empty.
  static inline const std::vector<FieldDef<SkillInfo>> fields = {
      {"slug", true, [](StrictJsonCursor& c, SkillInfo& r) { r.slug = c.read_text(); }},
      {"name", true, [](StrictJsonCursor& c, SkillInfo& r) { r.name = c.read_text(); }},
      {"description", false,
       [](StrictJsonCursor& c, SkillInfo& r) { r.description = c.read_text(); }},
      {"category", false, [](StrictJsonCursor& c, SkillInfo& r) { r.category = c.read_text(); }},
      {"author", false, [](StrictJsonCursor& c, SkillInfo& r) { r.author = c.read_text(); }},
      {"version", false, [](StrictJsonCursor& c, SkillInfo& r) { r.version = c.read_text(); }},
      {"download_url", false,
       [](StrictJsonCursor& c, SkillInfo& r) { r.download_url = c.read_text(); }},
      {"downloadable", false,
       [](StrictJsonCursor& c, SkillInfo& r) { r.downloadable = c.read_flag(); }},
  };
};

template <>
struct RecordDef<SkillsIndex> {
  static constexpr std::string_view name = "struct SkillsIndex";
  // Both members are optional, so {} reads as total 0 without skills. In the array form
  // [1,[["a","A"]]] gives total 1 and one skill with slug "a" and name "A".
  static inline const std::vector<FieldDef<SkillsIndex>> fields = {
      {"total", false, [](StrictJsonCursor& c, SkillsIndex& r) { r.total = c.read_count(); }},
      {"skills", false,
       [](StrictJsonCursor& c, SkillsIndex& r) { r.skills = read_list<SkillInfo>(c); }},
  };
};

template <>
struct RecordDef<RawSearchItem> {
  static constexpr std::string_view name = "struct RawSearchItem";
  static inline const std::vector<FieldDef<RawSearchItem>> fields = {
      {"slug", true, [](StrictJsonCursor& c, RawSearchItem& r) { r.slug = c.read_text(); }},
      {"name", true, [](StrictJsonCursor& c, RawSearchItem& r) { r.name = c.read_text(); }},
      {"description", false,
       [](StrictJsonCursor& c, RawSearchItem& r) { r.description = c.read_text(); }},
      {"category", false,
       [](StrictJsonCursor& c, RawSearchItem& r) { r.category = c.read_text(); }},
      {"author", false, [](StrictJsonCursor& c, RawSearchItem& r) { r.author = c.read_text(); }},
      {"version", false, [](StrictJsonCursor& c, RawSearchItem& r) { r.version = c.read_text(); }},
      {"source", false, [](StrictJsonCursor& c, RawSearchItem& r) { r.source = c.read_text(); }},
  };
};

template <>
struct RecordDef<SearchResponse> {
  static constexpr std::string_view name = "struct SearchResponse";
  // A reply without "results" reads as no hits, not as an error.
  static inline const std::vector<FieldDef<SearchResponse>> fields = {
      {"results", false,
       [](StrictJsonCursor& c, SearchResponse& r) { r.results = read_list<RawSearchItem>(c); }},
  };
};

template <>
struct RecordDef<BundledSkill> {
  static constexpr std::string_view name = "struct BundledSkill";
  static inline const std::vector<FieldDef<BundledSkill>> fields = {
      {"slug", true, [](StrictJsonCursor& c, BundledSkill& r) { r.slug = c.read_text(); }},
      {"name", true, [](StrictJsonCursor& c, BundledSkill& r) { r.name = c.read_text(); }},
      {"description", false,
       [](StrictJsonCursor& c, BundledSkill& r) { r.description = c.read_text(); }},
      {"category", false, [](StrictJsonCursor& c, BundledSkill& r) { r.category = c.read_text(); }},
      {"author", false, [](StrictJsonCursor& c, BundledSkill& r) { r.author = c.read_text(); }},
      {"version", false, [](StrictJsonCursor& c, BundledSkill& r) { r.version = c.read_text(); }},
  };
};

template <>
struct RecordDef<SkillsFile> {
  static constexpr std::string_view name = "struct SkillsFile";
  // Required, unlike the list of SkillsIndex: {} is refused here, while {"skills":[]} is an empty
  // catalogue.
  static inline const std::vector<FieldDef<SkillsFile>> fields = {
      {"skills", true,
       [](StrictJsonCursor& c, SkillsFile& r) { r.skills = read_list<BundledSkill>(c); }},
  };
};

// Yields for example "struct SkillInfo with 8 elements", or "struct SkillsFile with 1 element" for
// the singular.
template <class R>
std::string length_expectation() {
  size_t n = RecordDef<R>::fields.size();
  return std::string(RecordDef<R>::name) + " with " + std::to_string(n) +
         (n == 1 ? " element" : " elements");
}

// Expects the cursor on the opening brace. Members may come in any order; `seen` runs parallel to
// the table and serves both the duplicate check and the check for missing fields.
template <class R>
R read_object(StrictJsonCursor& c) {
  const auto& fields = RecordDef<R>::fields;
  R r;
  std::vector<bool> seen(fields.size(), false);
  c.advance();  // "{"
  c.skip_ws();
  if (!c.at_end() && c.peek() == '}') {
    c.advance();
  } else {
    for (;;) {
      std::string key = c.object_key();
      size_t i = 0;
      while (i < fields.size() && fields[i].key != key) ++i;
      if (i == fields.size()) {
        // An unknown key is passed over with its value, so a sender may add members without
        // breaking this reader.
        c.skip_value(1);
      } else {
        // Checked before the value is read, so a repeated key never overwrites the first value.
        if (seen[i]) c.fail("duplicate field `" + key + "`");
        seen[i] = true;
        fields[i].read(c, r);
      }
      if (!c.object_continues()) break;
    }
  }
  // Only possible once the object has ended. The first gap in table order is the one named: {}
  // read as a SkillInfo reports `slug`, not `name`.
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required && !seen[i])
      c.fail("missing field `" + std::string(fields[i].key) + "`");
  }
  return r;
}

// Elements fill the fields in table order, and optional ones at the end may be left out. For
// SkillInfo, ["a","A"] is complete and keeps the defaults for the rest, while ["a"] fails with
// "invalid length 1, expected struct SkillInfo with 8 elements".
template <class R>
R read_positional(StrictJsonCursor& c) {
  const auto& fields = RecordDef<R>::fields;
  size_t required = 0;
  while (required < fields.size() && fields[required].required) ++required;
  R r;
  size_t count = 0;
  c.advance();  // "["
  c.skip_ws();
  if (c.at_end()) c.fail("EOF while parsing a list");
  bool more = true;
  if (!c.at_end() && c.peek() == ']') {
    c.advance();
    more = false;
  }
  while (more) {
    // Tested before each element, which keeps fields[count] below within the table.
    if (count == fields.size()) {
      if (!c.argument()) c.fail_here("trailing characters");
      // The argument form reports the array's whole length.
      size_t total = count;
      // The surplus is skipped only to be counted: ten elements for the eight fields of SkillInfo
      // start at 8, skip two and report length 10.
      for (;;) {
        c.skip_value(1);
        ++total;
        if (!c.list_continues()) break;
      }
      c.fail("invalid length " + std::to_string(total) + ", expected fewer elements in array");
    }
    fields[count].read(c, r);
    ++count;
    more = c.list_continues();
  }
  if (count < required) {
    c.fail("invalid length " + std::to_string(count) + ", expected " + length_expectation<R>());
  }
  return r;
}

// The first character decides the form. A null, text, number or flag in place of a record ends in
// the error, and so does input that stops here.
template <class R>
R read_record(StrictJsonCursor& c) {
  c.skip_ws();
  if (!c.at_end() && c.peek() == '{') return read_object<R>(c);
  if (!c.at_end() && c.peek() == '[') return read_positional<R>(c);
  c.fail("invalid type: " + c.describe_value() + ", expected " + std::string(RecordDef<R>::name));
}

template <class R>
Result<R> read_document(std::string_view in, bool check_utf8) {
  try {
    StrictJsonCursor c(in, check_utf8, false);
    c.skip_ws();
    // Asked before read_record, which would otherwise report empty input as a value of the wrong
    // type.
    if (c.at_end()) c.fail("EOF while parsing a value");
    R r = read_record<R>(c);
    c.skip_ws();
    // One record is the whole document, so a second one after it, as in {} {}, is refused instead
    // of silently dropped.
    if (!c.at_end()) c.fail_here("trailing characters");
    return r;
  } catch (const JsonReadError& e) {
    return Err(e.message);
  }
}

}  // namespace

Result<SkillsIndex> read_skills_index_bytes(std::string_view bytes) {
  return read_document<SkillsIndex>(bytes, true);
}
Result<SkillsIndex> read_skills_index_text(std::string_view text) {
  return read_document<SkillsIndex>(text, false);
}
Result<SearchResponse> read_search_response_bytes(std::string_view bytes) {
  return read_document<SearchResponse>(bytes, true);
}
Result<SkillsFile> read_skills_file_text(std::string_view text) {
  return read_document<SkillsFile>(text, false);
}

Result<SkillInfo> skill_info_from_json(const json& value) {
  // The value was parsed already, so its objects hold each key once; reading
  // its compact text applies every other rule unchanged.
  std::string text = dump_json(value);
  try {
    StrictJsonCursor c(text, false, true);
    // No test for trailing characters is needed, since the text was just written from a single
    // value.
    return read_record<SkillInfo>(c);
  } catch (const JsonReadError& e) {
    return Err(e.message);
  }
}

// The order of the assignments is the order of the members in the text, here and in the writers
// below.
ojson to_json(const SkillInfo& s) {
  ojson j = ojson::object();
  j["slug"] = s.slug;
  j["name"] = s.name;
  j["description"] = s.description;
  j["category"] = s.category;
  j["author"] = s.author;
  j["version"] = s.version;
  j["download_url"] = s.download_url;
  j["downloadable"] = s.downloadable;
  return j;
}

ojson to_json(const SkillsIndex& s) {
  ojson j = ojson::object();
  // Written as stored and not recounted, so whoever changes `skills` has to set `total` as well.
  j["total"] = s.total;
  j["skills"] = to_json_array(s.skills);
  return j;
}

ojson to_json(const RawSearchItem& s) {
  ojson j = ojson::object();
  j["slug"] = s.slug;
  j["name"] = s.name;
  j["description"] = s.description;
  j["category"] = s.category;
  j["author"] = s.author;
  j["version"] = s.version;
  j["source"] = s.source;
  return j;
}

ojson to_json(const SearchResponse& s) {
  ojson j = ojson::object();
  j["results"] = to_json_array(s.results);
  return j;
}

ojson to_json(const LocalSkill& s) {
  ojson j = ojson::object();
  j["name"] = s.name;
  j["slug"] = s.slug;
  j["description"] = s.description;
  j["source"] = s.source;
  j["category"] = s.category;
  j["author"] = s.author;
  j["version"] = s.version;
  return j;
}

ojson to_json(const InstalledSkill& s) {
  ojson j = ojson::object();
  j["slug"] = s.slug;
  j["savedOnly"] = s.saved_only;
  return j;
}

std::string to_compact_json(const ojson& j) { return dump_json(j); }

std::string skills_index_file_text(const SkillsIndex& index) {
  return dump_json(to_json(index), 2);
}

}  // namespace tarnwick
