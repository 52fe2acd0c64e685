#pragma once
// Blocking HTTP client for worker threads (never the UI or Asio threads).
// One call is one exchange; nothing is shared between calls, so any number of
// threads may call http_send at once.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick {

class FileOps;
struct HttpResponse;

struct HttpRequest {
  std::string method = "GET";
  std::string url{};  // absolute http:// or https:// URL; nothing is guessed
  // Sent in order. A header with an empty value is sent as "Name:" with nothing
  // after it. A body without a Content-Type header is sent without one (no form
  // type is added), and no "Expect: 100-continue" is ever sent.
  std::vector<std::pair<std::string, std::string>> headers{};
  std::optional<std::string> body{};
  // One limit for the whole exchange, body included; zero means none.
  std::chrono::milliseconds timeout{30000};
  std::optional<std::chrono::milliseconds> connect_timeout{};
  int max_redirects = 10;  // redirects are followed up to this many; 0 = none
  // Called once the final reply head is in (after redirects and 1xx replies),
  // before any body piece; return false to abort (the result then carries
  // the response head and a Body error with cause "aborted by caller").
  std::function<bool(const HttpResponse& head)> on_head{};
  // Streaming: called per body piece, in order; return false to abort (as for
  // on_head). When set, the pieces are not collected in HttpResponse::body.
  std::function<bool(std::string_view)> on_body{};
  // Called now and then on the calling thread while the exchange runs, also
  // while no bytes arrive (about once a second at the least), so a streaming
  // caller can act on time passing between pieces.
  std::function<void()> on_progress{};
  std::string user_agent{};  // empty: no User-Agent header
  // For what installs code: every hop over https, plain http only to a
  // loopback address, and never from https back to http. A refused hop fails
  // as Send with kHttpsRedirectRefused or kPlainHttpRefused as the text.
  bool secure_only = false;
  // Of a reply outside 200-299 (when not zero) only this many body bytes are
  // kept: the rest is not read, the exchange still succeeds, and the response
  // says body_truncated. Such a body only ever becomes an error text, which
  // must not grow with what a server chooses to send. Takes the place of the
  // reply cap for those replies.
  size_t max_error_body_bytes = 0;
  // Streaming into a file: when not negative, each body piece is written to
  // this descriptor (through body_file_ops, the real calls when null) before
  // on_body sees it, and nothing is collected in HttpResponse::body. A failed
  // write ends the exchange as a Write failure whose text is the system's.
  int body_fd = -1;
  const FileOps* body_file_ops = nullptr;
  // Trust anchors in place of the system store (a test's own CA); empty: the
  // system store.
  std::string ca_file{};
};

inline constexpr std::string_view kHttpsRedirectRefused = "拒绝从 https 重定向到 http";
inline constexpr std::string_view kPlainHttpRefused = "只允许通过 https 下载";
// What of an error reply's body a message shows (max_error_body_bytes).
inline constexpr size_t kErrorBodyTextBytes = 4096;

// The start of every TooLarge failure's text.
inline constexpr std::string_view kResponseTooLarge = "响应过大";

struct HttpResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers{};  // of the final reply, in order
  std::string body{};
  // The body was cut at max_error_body_bytes; the rest was never read.
  bool body_truncated = false;
  std::string final_url{};
  // First header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

// TooLarge and Write come with the reply's head, like Body.
enum class HttpFailure { Builder, Send, Body, Decode, TooLarge, Write };

struct HttpError {
  HttpFailure kind = HttpFailure::Send;
  // One of "builder error", "error sending request for url (<url>)",
  // "request or response body error", "error decoding response body";
  // "响应过大 (超过 <limit>)" for TooLarge; os_error_text of the cause for Write.
  std::string text{};
  // The transport's own words, for diagnostics only (never user-facing).
  std::string cause{};
};

struct HttpResult {
  // Set once the final reply head was received, also when the body failed.
  std::optional<HttpResponse> response{};
  std::optional<HttpError> error{};
  bool ok() const { return response.has_value() && !error.has_value(); }
};

// How much of a reply's body one exchange may read. Every call names one, so
// no reply is unbounded because its author forgot: there is no default and no
// conversion from a number.
class ReplyCap {
 public:
  // More body bytes than `bytes` end the exchange as a TooLarge failure,
  // "响应过大 (超过 <limit>)"; the rest is not read. A reply whose
  // Content-Length is already past it ends before its first body byte, and
  // at_most(0) reads none of a body (only the head matters).
  static constexpr ReplyCap at_most(size_t bytes) { return ReplyCap(bytes, true); }
  // No bound, only for a reader that takes the body piece by piece (on_body
  // or body_fd) and bounds what it keeps itself; a request that would collect
  // the body whole is refused as a builder error.
  static constexpr ReplyCap unbounded_stream() { return ReplyCap(0, false); }

  constexpr bool bounded() const { return bounded_; }
  constexpr size_t bytes() const { return bytes_; }

 private:
  constexpr ReplyCap(size_t bytes, bool bounded) : bytes_(bytes), bounded_(bounded) {}
  size_t bytes_;
  bool bounded_;
};

HttpResult http_send(const HttpRequest& request, ReplyCap cap);

// The error for a body that arrived whole but does not decode as expected.
HttpError http_decode_error(std::string cause = {});

// An error reply's body as the text of a message: invalid UTF-8 replaced,
// and a body cut by max_error_body_bytes ends at its last whole character
// followed by "…".
std::string http_error_body_text(const HttpResponse& response);

// "8 MiB", "4 KiB", "1000 bytes": a limit as the texts name it.
std::string byte_limit_text(uint64_t bytes);

// "Not Found" for 404; "<unknown status code>" for codes without a registered phrase.
std::string http_reason_phrase(int status);
// "404 Not Found".
std::string http_status_text(int status);

// The URL with any user name or password replaced by "***", for messages.
std::string mask_url_userinfo(std::string_view url);

// The URL as a browser would print it ("HTTP://Host:80" -> "http://host/"),
// userinfo masked; the input unchanged when it does not parse as a URL.
std::string http_display_url(std::string_view url);

}  // namespace tarnwick
