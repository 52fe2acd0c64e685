#include "lib/commands/setting_question.h"

#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "common/utf8.h"
#include "db/service_settings.h"
#include "db/settings.h"

namespace tarnwick {

namespace {

// A page may call as often as it likes; a stack of dialogs would let one
// careless click through, and each open question once held a thread.
std::atomic<bool> g_question_open{false};

std::string shown_setting_value(const std::string& key, const std::optional<std::string>& v) {
  if (!v || v->empty()) return "（未设置）";
  // The page wrote the new value, and may have written the old one: neither
  // may add a line of its own to the question or turn the text around.
  return is_secret_setting(key) ? "••••" : shown_on_one_line(*v);
}

Confirmation setting_question(Database& db, const std::string& key, const std::string& value) {
  auto old = get_setting(db, key);
  Confirmation q;
  q.title = "修改设置";
  q.text = "页面请求修改一项决定数据发往何处或运行哪些程序的设置：\n\n设置: " + key +
           "\n原值: " + shown_setting_value(key, old ? *old : std::optional<std::string>()) +
           "\n新值: " + shown_setting_value(key, value) + "\n\n是否允许修改？";
  q.yes = "是";
  q.no = "否";
  return q;
}

// The open question. Whichever way it ends, also when its answer is dropped
// unsent, the next question may open and the call is answered.
class Turn {
 public:
  Turn(Database& db, std::string key, std::string value, ReplyChannel reply)
      : db_(db), key_(std::move(key)), value_(std::move(value)), reply_(std::move(reply)) {}
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;
  ~Turn() { end(false); }

  void end(bool yes) {
    if (ended_.exchange(true)) return;
    Status st = Err(kSettingChangeRefusedText);
    if (yes) {
      try {
        st = set_setting(db_, key_, value_);
      } catch (const std::exception& e) {
        st = Err(e.what());
      }
    }
    // Open before the answer goes out, so a page that asks again on it is
    // not refused; after the write, so the next question shows its value.
    g_question_open.store(false);
    if (st)
      reply_.ok(ojson(nullptr));
    else
      reply_.fail(st.error());
  }

 private:
  Database& db_;
  const std::string key_;
  const std::string value_;
  const ReplyChannel reply_;
  std::atomic<bool> ended_{false};
};

}  // namespace

std::string refused_setting_value_text(char32_t c) {
  return "新值含有控制字符或文字方向控制字符 (" + code_point_name(c) + ")，未保存";
}

void change_setting_when_allowed(const Args& a, const std::string& key, const std::string& value) {
  ReplyChannel reply = a.answer_later();
  if (auto c = first_layout_control(value)) {
    reply.fail(refused_setting_value_text(*c));
    return;
  }
  if (g_question_open.exchange(true)) {
    reply.fail(kSettingQuestionOpenText);
    return;
  }
  auto turn = std::make_shared<Turn>(a.db(), key, value, reply);
  Confirmation q = setting_question(a.db(), key, value);
  a.app().ask_confirmation(q, [turn](bool yes) { turn->end(yes); });
}

}  // namespace tarnwick
