#pragma once
// Fixed-name diagnostic logs. These never fail their caller: a log that cannot
// be written is lost, and the caller carries on.
#include <filesystem>
#include <string_view>

namespace tarnwick {

// One write() of line + "\n" with O_APPEND, so concurrent writers never
// interleave inside a line. The file is created 0600 and a symlink at its path is
// not followed.
void append_log_line(const std::filesystem::path& file, std::string_view line);

// Bounds for a log that outside data feeds (what a provider streams): a line
// past max_line_bytes keeps its start and says how long it was, and a file
// that would pass max_file_bytes is first moved to "<file>.1" (replacing the
// older one), so the log takes at most about twice max_file_bytes.
struct LogLimits {
  size_t max_file_bytes;
  size_t max_line_bytes;
};

// append_log_line within `limits`.
void append_log_line(const std::filesystem::path& file, std::string_view line,
                     const LogLimits& limits);

// append_log_line on <per_user_temp_dir()>/<file_name>.
void append_temp_log(std::string_view file_name, std::string_view line);

// The store's and the provider code's trace file, "tarnwick_debug.log".
void append_debug_log(std::string_view line);

}  // namespace tarnwick
