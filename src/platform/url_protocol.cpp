#include "platform/url_protocol.h"

#include <sys/stat.h>

#include "common/fs.h"
#include "platform/paths.h"

namespace tarnwick {

Result<std::string> desktop_exec_quote(std::string_view arg) {
  // Quoted only when a reserved character needs it: the generic xdg-open
  // splits Exec at blanks and would take the quotes as part of the name.
  static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  const bool needs_quotes = arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
  std::string quoted = needs_quotes ? "\"" : "";
  for (char c : arg) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      return Err("control character in the program path");
    // Inside double quotes these four need a backslash.
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  if (needs_quotes) quoted.push_back('"');
  // The key file reads the value with its own escapes before the Exec rules
  // apply, so every backslash is written twice; "%" starts a field code.
  std::string out;
  for (char c : quoted) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '%')
      out += "%%";
    else
      out.push_back(c);
  }
  return out;
}

Result<std::string> url_handler_entry(const std::string& program) {
  if (program.empty()) return Err("empty program path");
  auto exec = desktop_exec_quote(program);
  if (!exec) return Err(exec.error());
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Tarnwick CN\n"
         "Exec=" +
         *exec +
         " %u\n"
         "MimeType=x-scheme-handler/tarnwick;\n"
         "NoDisplay=true\n"
         "Terminal=false\n";
}

std::optional<std::filesystem::path> url_handler_path(const Env& env) {
  auto data = local_data_dir(env);
  if (!data) return std::nullopt;
  return *data / "applications" / std::string(kUrlHandlerFileName);
}

Result<std::filesystem::path> write_url_handler(const std::string& program, const Env& env) {
  auto text = url_handler_entry(program);
  if (!text) return Err(text.error());
  auto path = url_handler_path(env);
  if (!path) return Err("unknown path");
  // Written at every start, but a file that already says this is left alone: a
  // rewrite costs a disk flush on the way to the first window for nothing. A
  // link or anything else at the path is replaced as before.
  struct stat cur {};
  if (::lstat(path->c_str(), &cur) == 0 && S_ISREG(cur.st_mode) &&
      static_cast<size_t>(cur.st_size) == text->size()) {
    if (auto now = read_file_bytes(*path); now && *now == *text) return *path;
  }
  if (auto st = write_file_atomic(*path, *text, {"", "", ""}); !st) return Err(st.error());
  return *path;
}

std::vector<std::string> xdg_mime_default_argv() {
  return {"xdg-mime", "default", std::string(kUrlHandlerFileName), std::string(kUrlSchemeMime)};
}

}  // namespace tarnwick
