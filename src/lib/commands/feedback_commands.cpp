/*
 * Registers the command that sends a feedback form: it gathers the service address and account
 * from the store, joins them with the page's text, and hands both to the submitter.
 */
#include "db/service_settings.h"
#include "lib/commands/commands.h"
#include "maintenance/feedback.h"

namespace tarnwick {

void register_feedback_commands(CommandTable& t) {
  // Read at call time, so a changed setting applies to the next submission.
  t.add({"submit_feedback",
         Mode::Async,
         {opt(text("title")), text("content"), opt(text("contact")), db()},
         [](const Args& a) -> Reply {
           FeedbackAccount account{service_base_url(a.db(), kWebBaseUrlKey, kWebBaseUrlDefault),
                                   setting_or_empty(a.db(), "feedback_user"),
                                   setting_or_empty(a.db(), "feedback_password")};
           // Only the content is required; an absent title or contact is sent as empty text, so
           // the submitter can't tell absent from empty.
           FeedbackForm form{a.opt_text("title").value_or(""), a.text("content"),
                             a.opt_text("contact").value_or("")};
           return reply_of(submit_feedback(account, form));
         }});
}

}  // namespace tarnwick
