/*
 * Pins down how skill records are read from JSON and written back. The readers take an index, a
 * search reply, a catalogue or one parsed argument, and the tests compare their error texts word
 * for word, with line and column where the input is text. Known fields are checked strictly for
 * type and repetition, while unknown members are skipped. The writer tests fix the exact bytes of
 * the indented file and the compact form, and one round trip ties writer and reader together.
 */
#include "skills/skill_records.h"

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

// One document with its expected outcome. Failing cases leave expected at its default, as it is
// then not looked at.
struct IndexCase {
  const char* what;
  std::string doc;
  std::string error;  // empty: the read succeeds with `expected`
  SkillsIndex expected = {};
};

// Sets just the two required fields; the others keep their defaults, which is also what the reader
// must give when a document leaves them out.
SkillInfo info(std::string slug, std::string name) {
  SkillInfo s;
  s.slug = std::move(slug);
  s.name = std::move(name);
  return s;
}

TEST(SkillRecordsReader, IndexDocuments) {
  // The values stand in the order of the record's fields, which is the order a positional entry
  // uses too. The "every field" document lists its keys in reverse, to show that an object is
  // matched by key.
  SkillInfo full{"a", "A", "d", "c", "au", "1", "https://x/a.zip", true};
  // Columns count from 1 and start again on each line. In {"total":-1} the key ends at column 8
  // and the digit 1 is at 11, where the error is reported. A missing field is reported at the
  // closing brace: column 23 in {"skills":[{"name":"A"}]}. The number 18446744073709551616 is one
  // more than u64 can hold and is read as floating point, hence its message; 1e2 counts as
  // floating point too, although its value is whole.
  std::vector<IndexCase> cases = {
      {"empty object", "{}", "", {}},
      {"empty array", "[]", "", {}},
      {"total without entries", "{\"total\": 7}", "", {7, {}}},
      {"entry with defaults, white space around",
       " \n{\"total\":1,\"skills\":[{\"slug\":\"a\",\"name\":\"A\"}]} \r\n\t",
       "",
       {1, {info("a", "A")}}},
      {"every field",
       R"({"skills":[{"downloadable":true,"download_url":"https://x/a.zip","version":"1",)"
       R"("author":"au","category":"c","description":"d","name":"A","slug":"a"}]})",
       "",
       {0, {full}}},
      {"unknown members of any content, repeated",
       R"({"x":1,"x":[{"deep":[1,2.5e3,{"a":null}]}],"skills":[{"slug":"a","name":"A",)"
       R"("downloads":12,"tags":["t",{"u":[]}],"downloadUrl":"https://y"}],"total":2})",
       "",
       {2, {info("a", "A")}}},
      {"positional entry", R"({"skills":[["a","A"]]})", "", {0, {info("a", "A")}}},
      {"positional index", R"([3,[["a","A"]]])", "", {3, {info("a", "A")}}},
      {"escapes decoded",
       R"({"skills":[{"slug":"\u4e2d\ud83d\ude00","name":"\"\\\/\n"}]})",
       "",
       {0, {info("中😀", "\"\\/\n")}}},
      {"entry without slug", R"({"skills":[{"name":"A"}]})",
       "missing field `slug` at line 1 column 23"},
      {"entry without slug and name", R"({"skills":[{}]})",
       "missing field `slug` at line 1 column 13"},
      {"keys are matched with their case", R"({"skills":[{"Slug":"a","name":"A"}]})",
       "missing field `slug` at line 1 column 34"},
      {"null description", R"({"skills":[{"slug":"a","name":"b","description":null}]})",
       "invalid type: null, expected a string at line 1 column 52"},
      {"number as version", R"({"skills":[{"slug":"a","name":"b","version":1.0}]})",
       "invalid type: floating point `1.0`, expected a string at line 1 column 47"},
      {"1 as downloadable", R"({"skills":[{"slug":"a","name":"b","downloadable":1}]})",
       "invalid type: integer `1`, expected a boolean at line 1 column 50"},
      {"string as downloadable", R"({"skills":[{"slug":"a","name":"b","downloadable":"true"}]})",
       "invalid type: string \"true\", expected a boolean at line 1 column 55"},
      {"negative total", R"({"total":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 11"},
      {"fractional total", R"({"total":1.5})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 12"},
      {"exponent total", R"({"total":1e2})",
       "invalid type: floating point `100.0`, expected u64 at line 1 column 12"},
      {"string total", R"({"total":"3"})",
       "invalid type: string \"3\", expected u64 at line 1 column 12"},
      {"total too large", R"({"total":18446744073709551616})",
       "invalid type: floating point `18446744073709551616.0`, expected u64 at line 1 column 29"},
      {"skills not a list", R"({"skills":{}})",
       "invalid type: map, expected a sequence at line 1 column 12"},
      {"entry not a record", R"({"skills":["a"]})",
       "invalid type: string \"a\", expected struct SkillInfo at line 1 column 14"},
      {"index not a record", "null",
       "invalid type: null, expected struct SkillsIndex at line 1 column 4"},
      {"repeated key", R"({"total":1,"total":2})", "duplicate field `total` at line 1 column 19"},
      {"short positional entry", R"({"skills":[["a"]]})",
       "invalid length 1, expected struct SkillInfo with 8 elements at line 1 column 16"},
      {"long positional entry", R"({"skills":[["a","b","","","","","",false,1]]})",
       "trailing characters at line 1 column 42"},
      {"position counts lines", "{\n  \"total\": -1\n}",
       "invalid value: integer `-1`, expected u64 at line 2 column 13"},
      {"second document", "{} {}", "trailing characters at line 1 column 4"},
      {"empty document", "", "EOF while parsing a value at line 1 column 0"},
      {"truncated document", R"({"skills":[{"slug":"a")",
       "EOF while parsing an object at line 1 column 22"},
      {"HTML page", "<!DOCTYPE html>", "expected value at line 1 column 1"},
      {"trailing comma", R"({"total":1,})", "trailing comma at line 1 column 12"},
      {"comment", "{/* x */}", "key must be a string at line 1 column 2"},
      {"single quotes", "{'total':1}", "key must be a string at line 1 column 2"},
      {"raw control character", "{\"skills\":[{\"slug\":\"a\tb\",\"name\":\"\"}]}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 22"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = read_skills_index_bytes(c.doc);
    // An empty error text is what marks a case as one that must succeed.
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(*r, c.expected);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
    }
    // The text reader takes the same documents (all valid UTF-8 here).
    auto t = read_skills_index_text(c.doc);
    // Only success or failure is compared between the two readers, not the wording of the error.
    EXPECT_EQ(t.ok(), r.ok());
  }
}

TEST(SkillRecordsReader, BytesAreCheckedForUtf8WhereTheyAreKept) {
  // The stray byte sits in a slug, a value that is kept. The error points to the closing quote at
  // column 23, with the bad byte counted as one column.
  std::string bad_kept = "{\"skills\":[{\"slug\":\"a\xff\",\"name\":\"A\"}]}";
  auto r = read_skills_index_bytes(bad_kept);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "invalid unicode code point at line 1 column 23");
  // The byte C3 opens a two-byte character, but 28 cannot continue one. The key is unknown, yet it
  // is still refused, unlike the bad bytes in a skipped value below.
  std::string bad_key = "{\"\xc3\x28\":1}";
  EXPECT_FALSE(read_skills_index_bytes(bad_key).ok());
  // tags is skipped, so its content is not checked for UTF-8 and total is still read.
  std::string bad_skipped = "{\"tags\":[\"\xff\xfe\"],\"total\":1}";
  auto s = read_skills_index_bytes(bad_skipped);
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->total, 1u);
  // In a raw string the escape reaches the reader as written. It names the first half of a
  // surrogate pair, and without the second half it stands for no character.
  std::string lone = R"({"skills":[{"slug":"\ud800","name":"A"}]})";
  EXPECT_FALSE(read_skills_index_bytes(lone).ok());
}

TEST(SkillRecordsReader, SearchReplies) {
  // A missing list counts as an empty one, and an empty array is read as a record with all its
  // fields left out.
  for (std::string doc : {R"({"results": []})", "{}", "[]"}) {
    auto r = read_search_response_bytes(doc);
    ASSERT_TRUE(r.ok()) << doc << ": " << r.error();
    EXPECT_TRUE(r->results.empty());
  }
  // The unknown x may be repeated, while the known results may not, as the next reply shows.
  // Fields the item leaves out come back as empty strings.
  auto r = read_search_response_bytes(R"({"results":[{"slug":"s","name":"N"}],"x":1,"x":2})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->results, (std::vector<RawSearchItem>{{"s", "N", "", "", "", "", ""}}));
  r = read_search_response_bytes(R"({"results":[],"results":[]})");
  EXPECT_EQ(r.error(), "duplicate field `results` at line 1 column 24");
  r = read_search_response_bytes(R"({"results":[["s"]]})");
  EXPECT_EQ(r.error(),
            "invalid length 1, expected struct RawSearchItem with 7 elements at line 1 column 17");
  // An HTML error page in place of JSON fails at its first character.
  r = read_search_response_bytes("<html><body>502</body></html>");
  EXPECT_EQ(r.error(), "expected value at line 1 column 1");
}

TEST(SkillRecordsReader, SkillArgument) {
  // The argument is already parsed when it gets here, so the errors below carry no line or column.
  auto r = skill_info_from_json(json::parse(R"(["a","A"])"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, info("a", "A"));
  struct Case {
    const char* doc;
    const char* error;
  };
  // An array with a ninth element is refused here for its length, where the text reader reports
  // trailing characters. Null is refused for the whole record and for a string field alike.
  for (auto c : std::vector<Case>{
           {R"(["a"])", "invalid length 1, expected struct SkillInfo with 8 elements"},
           {R"(["a","b","","","","","",false,1])",
            "invalid length 9, expected fewer elements in array"},
           {R"("a")", "invalid type: string \"a\", expected struct SkillInfo"},
           {"null", "invalid type: null, expected struct SkillInfo"},
           {R"({"slug":"a","name":"b","description":null})",
            "invalid type: null, expected a string"},
           {R"({"name":"b"})", "missing field `slug`"},
       }) {
    auto e = skill_info_from_json(json::parse(c.doc));
    ASSERT_FALSE(e.ok()) << c.doc;
    EXPECT_EQ(e.error(), c.error);
  }
  auto full = skill_info_from_json(
      json::parse(R"({"slug":"a","name":"A","downloadable":true,"extra":{"k":[1]}})"));
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_TRUE(full->downloadable);
}

TEST(SkillRecordsWriter, IndexFileForm) {
  // An empty list stays on one line, and the text has no line break at its end.
  EXPECT_EQ(skills_index_file_text({}), "{\n  \"total\": 0,\n  \"skills\": []\n}");
  SkillsIndex idx{2,
                  {SkillInfo{"a", "q\"b\\s\nl\x1b 中/文", "", "", "", "", "", false},
                   SkillInfo{"b", "B", "d", "c", "au", "1.0", "https://h/b.zip", true}}};
  EXPECT_EQ(skills_index_file_text(idx),
            "{\n"
            "  \"total\": 2,\n"
            "  \"skills\": [\n"
            "    {\n"
            "      \"slug\": \"a\",\n"
            "      \"name\": \"q\\\"b\\\\s\\nl\\u001b 中/文\",\n"
            "      \"description\": \"\",\n"
            "      \"category\": \"\",\n"
            "      \"author\": \"\",\n"
            "      \"version\": \"\",\n"
            "      \"download_url\": \"\",\n"
            "      \"downloadable\": false\n"
            "    },\n"
            "    {\n"
            "      \"slug\": \"b\",\n"
            "      \"name\": \"B\",\n"
            "      \"description\": \"d\",\n"
            "      \"category\": \"c\",\n"
            "      \"author\": \"au\",\n"
            "      \"version\": \"1.0\",\n"
            "      \"download_url\": \"https://h/b.zip\",\n"
            "      \"downloadable\": true\n"
            "    }\n"
            "  ]\n"
            "}");
  // What is written reads back the same.
  auto back = read_skills_index_text(skills_index_file_text(idx));
  ASSERT_TRUE(back.ok()) << back.error();
  // The comparison includes the escaped name, so reading undoes each escape the writer made.
  EXPECT_EQ(*back, idx);
}

TEST(SkillRecordsWriter, CompactForms) {
  // Compact output has no white space between its parts and keeps the fields in a fixed order. The
  // key here is savedOnly, while the record further down uses download_url.
  EXPECT_EQ(to_compact_json(to_json_array(std::vector<InstalledSkill>{{"a", true}, {"b", false}})),
            R"([{"slug":"a","savedOnly":true},{"slug":"b","savedOnly":false}])");
  EXPECT_EQ(
      to_compact_json(to_json(LocalSkill{"N", "s", "d", "market", "", "", ""})),
      R"({"name":"N","slug":"s","description":"d","source":"market","category":"","author":"","version":""})");
  EXPECT_EQ(
      to_compact_json(to_json(SkillInfo{"s", "\b\f\t\r", "", "", "", "", "", false})),
      R"({"slug":"s","name":"\b\f\t\r","description":"","category":"","author":"","version":"","download_url":"","downloadable":false})");
}

TEST(SkillRecordsReader, CatalogueFile) {
  auto r = read_skills_file_text(R"({"skills":[{"slug":"a","name":"A"}],"other":1})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->skills.size(), 1u);
  // skills is required in this file, whereas the index reader takes the same {} as an empty index.
  EXPECT_EQ(read_skills_file_text("{}").error(), "missing field `skills` at line 1 column 2");
}

}  // namespace
}  // namespace tarnwick::test
