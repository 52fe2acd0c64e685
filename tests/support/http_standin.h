#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1 for tests. It listens on port 0,
// serves each connection on its own thread, records every request exactly as
// it arrived and answers with whatever the handler scripts, including broken
// replies (stalls, cut bodies, no reply at all, raw bytes).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick::test {

struct RecordedRequest {
  std::string method;
  std::string target;  // raw request target, as sent
  // In order, as sent: names in their case, values with trailing blanks kept.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // First header of that name, compared without regard to case.
  std::optional<std::string> header(const std::string& name) const;
};

struct StandInReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  // Each piece is written after its delay. Without chunked, Content-Length is
  // the sum of the pieces unless the headers already set one.
  std::vector<std::pair<std::string, std::chrono::milliseconds>> body_pieces;
  bool chunked = false;
  std::chrono::milliseconds stall_before_head{0};
  // After the head and the pieces, close the connection although the declared
  // length (or the final chunk) is still missing.
  bool close_mid_body = false;
  bool close_without_reply = false;
  std::optional<std::string> raw_response;  // written verbatim, then the connection closes

  // A stall (before the head or before a body piece) that only the stand-in's
  // end cuts short: the reply for a case whose client must run out of time,
  // which a short real stall would not guarantee on a slow machine.
  static constexpr std::chrono::milliseconds kNever = std::chrono::hours(24);
  // The client's limit for a case whose reply stops for good after its head
  // and first piece, so that the limit must run out in the body: far more than
  // a loaded machine takes to bring a head over loopback, and all such a case
  // waits.
  static constexpr std::chrono::milliseconds kHeadArrivesWithin = std::chrono::seconds(5);

  static StandInReply text(int status, std::string body,
                           std::string content_type = "text/plain; charset=utf-8");
  static StandInReply json(int status, std::string body);
  static StandInReply redirect(int status, std::string location);
};

class HttpStandIn {
 public:
  HttpStandIn();  // starts listening at once; the default handler answers 200 "ok"
  ~HttpStandIn();
  HttpStandIn(const HttpStandIn&) = delete;
  HttpStandIn& operator=(const HttpStandIn&) = delete;

  uint16_t port() const;
  std::string base_url() const;  // "http://127.0.0.1:<port>"

  void set_handler(std::function<StandInReply(const RecordedRequest&)> handler);
  std::vector<RecordedRequest> requests() const;
  size_t request_count() const;
  // Waits until at least n requests were recorded or the limit passed.
  // Returns whether n was reached.
  bool wait_for_requests(size_t n, std::chrono::milliseconds limit);
  // Connections accepted so far (also those that never sent a full request).
  size_t connection_count() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A loopback port with nothing listening on it (connections are refused).
uint16_t unused_loopback_port();

}  // namespace tarnwick::test
