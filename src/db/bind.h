#pragma once
// Parameter binding that keeps SQLite's storage classes right. SQLiteCpp's
// bind(index, const void*, size) stores a BLOB, which the strict readers then
// refuse as text, so texts always go through these.
#include <SQLiteCpp/Statement.h>

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

inline void bind_text(SQLite::Statement& q, int index, std::string_view s) {
  q.bind(index, std::string(s));
}

inline void bind_opt_text(SQLite::Statement& q, int index, const std::optional<std::string>& s) {
  if (s) {
    q.bind(index, *s);
  } else {
    q.bind(index);
  }
}

// Flags are stored as the integers 1 and 0.
inline void bind_flag(SQLite::Statement& q, int index, bool b) { q.bind(index, b ? 1 : 0); }

}  // namespace tarnwick
