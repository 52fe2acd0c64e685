/*
 * Fetches a JSON record over HTTP and turns it into an Announcement, or into the empty one when
 * the request or the parse fails. The parser drives RecordReader event by event: key() picks a
 * member, and the value that follows goes through slot(), which tells where it belongs, to a
 * setter that checks its type. A handler that returns false stops the parse and leaves the reason
 * in `error`. In the array form there are no keys, and the position of an element picks the
 * member.
 */
#include "maintenance/announcement.h"

#include <array>
#include <limits>
#include <optional>

#include "common/http.h"

namespace tarnwick {

namespace {

// The index in this table is a member's identity. kind_of, text_member and the array form of the
// record all depend on the order, so an entry moved or added here must be followed there, in seen_
// and in the count of 11 that slot() reports.
constexpr std::array<std::string_view, 11> kMembers = {
    "enabled", "id",       "title",      "content",  "link",      "external_link",
    "level",   "category", "start_date", "end_date", "updated_at"};

enum class Kind { Bool, Int, Text };

Kind kind_of(size_t member) {
  if (member == 0) return Kind::Bool;
  if (member == 1) return Kind::Int;
  return Kind::Text;
}

std::string expected_word(size_t member) {
  switch (kind_of(member)) {
    case Kind::Bool:
      return "a boolean";
    case Kind::Int:
      return "i64";
    case Kind::Text:
      return "a string";
  }
  return "a value";
}

// Reads the record straight from the parser's events: a DOM would already have
// merged a repeated member, and the refusal of repeats is part of the format.
class RecordReader : public nlohmann::json_sax<json> {
 public:
  Announcement record;
  std::string error;

  // The setter refuses null for every known member. It is not called for an unknown one, so null
  // passes there.
  bool null() override {
    return value("null", [](size_t) { return false; });
  }
  bool boolean(bool v) override {
    return value(v ? "boolean `true`" : "boolean `false`", [&](size_t m) {
      if (kind_of(m) != Kind::Bool) return false;
      record.enabled = v;
      return true;
    });
  }
  bool number_integer(number_integer_t v) override {
    return value("integer `" + std::to_string(v) + "`", [&](size_t m) {
      if (kind_of(m) != Kind::Int) return false;
      record.id = v;
      return true;
    });
  }
  // The parser reports integers without a minus sign here, so an ordinary id such as 7 arrives as
  // unsigned and only negative ones reach number_integer.
  bool number_unsigned(number_unsigned_t v) override {
    return value("integer `" + std::to_string(v) + "`", [&](size_t m) {
      if (kind_of(m) != Kind::Int) return false;
      // 9223372036854775808 is one past the largest int64_t and would not survive the cast. The
      // text set here names the range, and value() keeps it because it fills `error` only when
      // that is empty.
      if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        error = "invalid value: integer `" + std::to_string(v) + "`, expected i64";
        return false;
      }
      record.id = static_cast<int64_t>(v);
      return true;
    });
  }
  // Even 1.0 is refused for the Int member: a number written with a fraction or an exponent comes
  // here, whatever its value.
  bool number_float(number_float_t, const string_t& raw) override {
    return value("floating point `" + raw + "`", [](size_t) { return false; });
  }
  bool string(string_t& v) override {
    return value("string \"" + v + "\"", [&](size_t m) {
      if (kind_of(m) != Kind::Text) return false;
      text_member(m) = v;
      return true;
    });
  }
  bool binary(binary_t&) override {
    return value("bytes", [](size_t) { return false; });
  }

  bool start_object(std::size_t) override {
    if (depth_ == 0) {
      top_is_array_ = false;
      ++depth_;
      return true;
    }
    return open_compound("map");
  }
  bool key(string_t& k) override {
    // Keys inside a skipped value must not touch pending_ or seen_: a nested "id" is neither the
    // record's id nor a repeat of it.
    if (depth_ != 1 || skip_depth_) return true;
    pending_ = std::nullopt;
    // Unknown until the table says otherwise. Repeats of an unknown key are not noticed, since
    // seen_ covers known members only.
    pending_unknown_ = true;
    for (size_t i = 0; i < kMembers.size(); ++i) {
      if (k == kMembers[i]) {
        if (seen_[i]) {
          error = "duplicate field `" + std::string(kMembers[i]) + "`";
          return false;
        }
        seen_[i] = true;
        pending_ = i;
        pending_unknown_ = false;
      }
    }
    return true;
  }
  bool end_object() override { return close_compound(); }
  bool start_array(std::size_t) override {
    if (depth_ == 0) {
      top_is_array_ = true;
      ++depth_;
      return true;
    }
    return open_compound("sequence");
  }
  bool end_array() override { return close_compound(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    if (error.empty()) error = e.what();
    return false;
  }

 private:
  std::string& text_member(size_t m) {
    switch (m) {
      case 2:
        return record.title;
      case 3:
        return record.content;
      case 4:
        return record.link;
      case 5:
        return record.external_link;
      case 6:
        return record.level;
      case 7:
        return record.category;
      case 8:
        return record.start_date;
      case 9:
        return record.end_date;
      default:
        return record.updated_at;
    }
  }

  // The member that a value at the top level of the record fills, or nothing for
  // an unknown one. False when the value has no place at all.
  bool slot(std::optional<size_t>& member) {
    // Elements take members in table order. A twelfth one finds next_element_ at 11 and fails with
    // "invalid length 12"; a shorter array leaves the remaining members at their defaults.
    if (top_is_array_) {
      if (next_element_ >= kMembers.size()) {
        error = "invalid length " + std::to_string(next_element_ + 1) +
                ", expected struct Announcement with 11 elements";
        return false;
      }
      member = next_element_++;
      return true;
    }
    member = pending_unknown_ ? std::nullopt : pending_;
    return true;
  }

  template <class Set>
  bool value(const std::string& found, Set set) {
    // This test comes first because a scalar inside a skipped value must neither use up an array
    // position nor be checked against a member's type.
    if (skip_depth_) return true;
    if (depth_ == 0) {
      error = "invalid type: " + found + ", expected struct Announcement";
      return false;
    }
    if (depth_ > 1) return true;
    std::optional<size_t> member;
    if (!slot(member)) return false;
    if (!member) return true;
    if (set(*member)) return true;
    if (error.empty()) error = "invalid type: " + found + ", expected " + expected_word(*member);
    return false;
  }

  // Nested values have a place only under an unknown key. In the array form each position below 11
  // is a known member, so a nested value is refused there.
  bool open_compound(const std::string& found) {
    if (skip_depth_) {
      ++skip_depth_;
      return true;
    }
    std::optional<size_t> member;
    if (!slot(member)) return false;
    if (member) {
      error = "invalid type: " + found + ", expected " + expected_word(*member);
      return false;
    }
    // For {"x":{"y":[1]}} the count is 1 at the inner brace, 2 at the bracket, and back to 0 when
    // the inner brace closes, after which keys count again.
    skip_depth_ = 1;  // an unknown member's value, skipped whole
    return true;
  }

  bool close_compound() {
    if (skip_depth_) {
      --skip_depth_;
      return true;
    }
    --depth_;
    return true;
  }

  // 0 outside the record and 1 inside it. Deeper levels are counted in skip_depth_ instead.
  int depth_ = 0;
  int skip_depth_ = 0;
  bool top_is_array_ = false;
  size_t next_element_ = 0;
  std::optional<size_t> pending_;
  bool pending_unknown_ = true;
  std::array<bool, 11> seen_{};
};

}  // namespace

Announcement empty_announcement() {
  Announcement a;
  // Announcement starts with level "info", which has to go here.
  a.level.clear();
  return a;
}

ojson announcement_json(const Announcement& a) {
  ojson j = ojson::object();
  j["enabled"] = a.enabled;
  j["id"] = a.id;
  j["title"] = a.title;
  j["content"] = a.content;
  j["link"] = a.link;
  j["external_link"] = a.external_link;
  j["level"] = a.level;
  j["category"] = a.category;
  j["start_date"] = a.start_date;
  j["end_date"] = a.end_date;
  j["updated_at"] = a.updated_at;
  return j;
}

Result<Announcement> parse_announcement(std::string_view body) {
  RecordReader reader;
  bool ok = false;
  try {
    // The final `true` is strict mode: text after the record is an error, not ignored.
    ok = json::sax_parse(body.begin(), body.end(), &reader, json::input_format_t::json, true);
  } catch (const std::exception& e) {
    if (reader.error.empty()) reader.error = e.what();
    ok = false;
  }
  // A refused record may be half filled, so it is dropped and only the reason goes out.
  if (!ok) return Err(reader.error.empty() ? std::string("invalid JSON") : reader.error);
  // Missing members are no error: "{}" gives a disabled record with id 0 and level "info".
  return reader.record;
}

Announcement fetch_current_announcement(const std::string& base_url,
                                        std::chrono::milliseconds timeout) {
  HttpRequest req;
  req.url = base_url + "/wp-json/qelm/v1/announcements/current";
  req.user_agent = "Tarnwick/1.0";
  req.timeout = timeout;
  req.max_redirects = 10;
  // The status decides before the body is read: an error page is not waited for.
  req.on_head = [](const HttpResponse& head) { return head.status >= 200 && head.status <= 299; };
  HttpResult r = http_send(req, ReplyCap::at_most(kAnnouncementMaxBytes));
  if (!r.ok()) return empty_announcement();
  auto record = parse_announcement(r.response->body);
  if (!record) return empty_announcement();
  return *record;
}

}  // namespace tarnwick
