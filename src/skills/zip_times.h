#pragma once
// The ZIP format's own time fields are wall-clock values without a zone. The
// archive writer fills them in the process's local time; an export states its
// times in UTC, so they are rewritten once the archive is complete.
#include <chrono>
#include <cstdint>
#include <string>

#include "common/result.h"

namespace tarnwick {

struct DosTime {
  uint16_t time = 0;  // hour << 11 | minute << 5 | second / 2
  uint16_t date = 0;  // (year - 1980) << 9 | month << 5 | day
};

// The UTC wall clock of t in the format's two-second resolution, held to the
// range the format can express (1980 to 2107).
DosTime dos_time_utc(std::chrono::system_clock::time_point t);

// Sets the modification time of every entry, in its local header and in the
// central directory, of the complete ZIP archive open for reading and writing
// at fd. Errors are plain texts for the caller's message.
Result<void> set_zip_entry_times(int fd, DosTime t);

}  // namespace tarnwick
