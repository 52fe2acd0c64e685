#pragma once
// A ZIP archive without entries: nothing but the end-of-central-directory
// record (and its comment). The archive reader refuses one as an unrecognised
// format; callers that read ZIP files take it as the empty archive it is.
#include <string_view>

namespace tarnwick {

bool is_empty_zip(std::string_view bytes);
// The same for the whole of an open file (read with pread; the offset is kept).
bool is_empty_zip_file(int fd);

}  // namespace tarnwick
