/*
 * Turns one caller request into an upstream request and hands it to the state's client with a
 * completion handler. That handler sorts the reply into answered or unanswered, writes the log
 * record where one is due, and passes the outcome to `done` last.
 */
#include "gateway/gateway_relay.h"

#include <cstdint>
#include <utility>

#include "gateway/gateway_forward.h"
#include "gateway/gateway_log.h"

namespace tarnwick {

std::shared_ptr<UpstreamExchange> forward_to_upstream(std::shared_ptr<GatewayState> state,
                                                      ForwardInput in,
                                                      std::function<void(ForwardOutcome)> done) {
  UpstreamSnapshot up = state->upstream();
  UpstreamRequest req;
  req.method = std::move(in.method);
  req.url = up.origin + gateway_upstream_path(up.prefix, in.target_text);
  req.headers = gateway_outgoing_headers(std::move(in.headers), up.api_key);
  req.has_body = in.has_body;
  req.body = std::move(in.body);
  bool head = req.method == "HEAD";
  auto start = in.start;
  // Begun with what every record of the gateway says, completed by the answer.
  GatewayRequestLog record{.tool_id = "local-gateway", .model = "proxy"};
  // Fetched before the handler below takes `state` by move, which leaves this pointer null.
  UpstreamClient& client = state->client();
  return client.start(
      std::move(req), [state = std::move(state), done = std::move(done), head, start,
                       record = std::move(record)](UpstreamReply reply) mutable {
        ForwardOutcome out;
        auto log = [&](uint16_t status, uint64_t length) {
          auto elapsed = reply.head_time - start;
          // A negative span cast to unsigned would wrap: -1 ms would be logged as
          // 18446744073709551615.
          if (elapsed.count() < 0) elapsed = {};
          record.duration_ms = static_cast<uint64_t>(
              std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
          record.request_length = head ? 0 : reply.request_body_size;
          record.response_status = status;
          record.response_length = length;
          // 399 counts as success, 400 does not; `error` stays unset, so a 502 is logged with
          // success false and error null.
          record.success = status < 400;
          std::string dir = state->app_data_dir();
          // With an empty directory the log path would become /logs/api_log.jsonl at the
          // filesystem root.
          if (!dir.empty()) append_gateway_request_log(dir, record);
        };
        if (!reply.head_received) {
          out.why = unanswered_from(reply.refusal);
          const UnansweredTerms& terms = unanswered_terms(out.why);
          note_unanswered(*state, out.why, reply.error);
          // The upstream did answer: its record says what the caller got
          // instead, with nothing of the answer.
          if (terms.recorded && reply.refused_after_head)
            log(static_cast<uint16_t>(terms.status), 0);
          out.error_text = std::move(reply.error);
          out.reply = std::move(reply);
          done(std::move(out));
          return;
        }
        out.answered = true;
        // Logged before the move below, since `log` reads the head time and request size from
        // `reply` by reference.
        log(reply.status, reply.body.size());
        out.reply = std::move(reply);
        done(std::move(out));
      });
}

}  // namespace tarnwick
