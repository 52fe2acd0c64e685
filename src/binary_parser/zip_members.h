#pragma once
// Members of an office document's ZIP archive, looked up by exact name and read
// as UTF-8 text in pieces. Sizes the archive states are never trusted: every
// member is capped by what it actually decompresses to.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "binary_parser/xml_text.h"
#include "common/result.h"

namespace tarnwick {

// The cause given for a member that the listing had but a later read did not
// find (the file changed in between).
inline constexpr std::string_view kMemberNotFound = "member not found";

struct ZipLimits {
  size_t member_bytes = size_t{256} << 20;  // one member, decompressed
  size_t total_bytes = size_t{1} << 30;     // all members read by one extraction
};

class ZipArchive {
 public:
  // Failures: "文件打开失败: " + the system's text, "ZIP 解析失败: " + the reader's.
  static Result<std::unique_ptr<ZipArchive>> open(const std::string& path, ZipLimits limits = {});
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  // Names in the archive's own order.
  const std::vector<std::string>& names() const { return names_; }
  bool contains(std::string_view name) const { return name_set_.contains(std::string(name)); }

  // Positions a reader on the first member of that name. The error is the
  // cause's own text; a missing member answers "member not found".
  // The returned text throws MemberReadError from its pulls on read failures,
  // when a cap is exceeded or when the bytes are not valid UTF-8.
  Result<std::unique_ptr<XmlText>> open_member(std::string_view name);

  // Reads every member that `wanted` accepts in one pass in the archive's own
  // order (the first of each name only), so many members never cost a walk of
  // the archive each. `visit` gets the member's text, valid during the call, or
  // the cause when it cannot be opened; when an entry is broken, every wanted
  // member not reached yet gets that entry's cause. Exceptions from `visit`
  // pass through.
  using Visit = std::function<void(const std::string& name, Result<XmlText*> text)>;
  void visit_members(const std::function<bool(const std::string&)>& wanted, const Visit& visit);

 private:
  ZipArchive(int fd, ZipLimits limits) : fd_(fd), limits_(limits) {}
  int fd_;
  ZipLimits limits_;
  size_t total_read_ = 0;
  std::vector<std::string> names_;
  std::unordered_set<std::string> name_set_;
};

}  // namespace tarnwick
