/*
 * Stands in for the application shell: calls from the code under test are logged and answered from
 * state the test has set. Most window calls go through window_op, which logs the call and then
 * applies any failure scripted for that operation; show, hide and create change the stored
 * visibility only on success. One mutex guards all state, while callbacks run outside it so that
 * they may call back into the object. Getters for the logs return copies, so a test can inspect
 * them while other threads go on recording.
 */
#include "support/recording_app.h"

#include <algorithm>
#include <filesystem>

#include "support/sandbox.h"

namespace tarnwick::test {

RecordingApp::RecordingApp(std::string label) : label_(std::move(label)) {}

void RecordingApp::emit_event(const std::string& event, const ojson& payload) {
  {
    std::lock_guard lock(mutex_);
    // The emitting thread's id is kept so that a test can check where an event came from.
    events_.push_back({event, payload, std::this_thread::get_id()});
  }
  event_cv_.notify_all();
}

std::string RecordingApp::window_label() const {
  std::lock_guard lock(mutex_);
  return label_;
}

// Only notes the code and returns, so the caller runs on and several exits can be recorded.
void RecordingApp::exit(int code) {
  std::lock_guard lock(mutex_);
  exit_codes_.push_back(code);
}

Database* RecordingApp::database() {
  std::lock_guard lock(mutex_);
  return db_;
}

GatewayState* RecordingApp::gateway_state() {
  std::lock_guard lock(mutex_);
  return state_;
}

std::string RecordingApp::app_data_dir() {
  std::lock_guard lock(mutex_);
  // The folder is made on first use and then reused. The lock is held throughout, so two threads
  // asking at once get the same folder.
  if (app_data_dir_.empty()) {
    std::filesystem::path dir = make_temp_dir("app-data");
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    app_data_dir_ = dir.string();
  }
  return app_data_dir_;
}

// Logs before looking up the failure, so failed calls appear in operations too. It takes the mutex
// itself, and std::mutex is not recursive, so callers must not hold it.
Status RecordingApp::window_op(const std::string& op, const std::string& target) {
  std::lock_guard lock(mutex_);
  operations_.push_back(op + " " + target);
  auto it = failures_.find(op);
  if (it != failures_.end()) return Err(it->second);
  return {};
}

Status RecordingApp::show_window(const std::string& label) {
  Status st = window_op("show", label);
  std::lock_guard lock(mutex_);
  // Showing a label that does not exist succeeds and is logged, but creates no window.
  if (st && windows_.count(label)) windows_[label] = true;
  return st;
}
Status RecordingApp::hide_window(const std::string& label) {
  Status st = window_op("hide", label);
  std::lock_guard lock(mutex_);
  if (st && windows_.count(label)) windows_[label] = false;
  return st;
}
Status RecordingApp::focus_window(const std::string& label) { return window_op("focus", label); }
Status RecordingApp::shell_open(const std::string& target) {
  return window_op("shell_open", target);
}

std::optional<WindowRect> RecordingApp::window_outer_rect(const std::string& label) {
  std::lock_guard lock(mutex_);
  // Logged directly rather than through window_op, so fail_operation has no effect on "rect". A
  // label never given a rectangle and one explicitly set to nullopt both return nullopt.
  operations_.push_back("rect " + label);
  auto it = rects_.find(label);
  if (it == rects_.end()) return std::nullopt;
  return it->second;
}

// Not logged, unlike window_visible, so a check for existence leaves no trace in operations.
bool RecordingApp::window_exists(const std::string& label) {
  std::lock_guard lock(mutex_);
  return windows_.count(label) > 0;
}

Result<bool> RecordingApp::window_visible(const std::string& label) {
  // A scripted failure wins over the missing-window error. The two are separate: the first comes
  // from fail_operation, the second from the window map.
  if (Status st = window_op("visible", label); !st) return Err(st.error());
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return Err("window not found: " + label);
  return it->second;
}

Status RecordingApp::set_always_on_top(const std::string& label, bool on) {
  return window_op("on_top", label + (on ? " 1" : " 0"));
}

// Only logs the request; the rectangle that window_outer_rect reports stays as the test set it.
Status RecordingApp::set_outer_position(const std::string& label, int32_t x, int32_t y) {
  return window_op("move", label + " " + std::to_string(x) + "," + std::to_string(y));
}

Status RecordingApp::set_inner_size(const std::string& label, uint32_t width, uint32_t height) {
  return window_op("size", label + " " + std::to_string(width) + "x" + std::to_string(height));
}

Status RecordingApp::minimize_window(const std::string& label) {
  return window_op("minimize", label);
}

Status RecordingApp::create_skill_overlay() {
  Status st = window_op("create", "skill-overlay");
  std::lock_guard lock(mutex_);
  // An overlay that already exists but is hidden becomes visible again.
  if (st) windows_["skill-overlay"] = true;
  return st;
}

bool RecordingApp::tray_available() {
  std::lock_guard lock(mutex_);
  return tray_available_;
}

void RecordingApp::ask_confirmation(const Confirmation& question,
                                    std::function<void(bool)> answer) {
  std::optional<bool> preset;
  {
    std::lock_guard lock(mutex_);
    operations_.push_back("confirm " + question.title + ": " + question.text);
    preset = confirmation_answer_;
    // The callback is moved away only when no answer is preset, so the call below still has it in
    // the other case.
    if (!preset) pending_confirmations_.push_back(std::move(answer));
  }
  // Called after the lock is released, since the answer may well emit an event or operate a window
  // on this same object.
  if (preset) answer(*preset);
}

void RecordingApp::set_window_exists(const std::string& label, bool exists, bool visible) {
  std::lock_guard lock(mutex_);
  if (exists)
    windows_[label] = visible;
  else
    windows_.erase(label);
}

void RecordingApp::set_tray_available(bool available) {
  std::lock_guard lock(mutex_);
  tray_available_ = available;
}

void RecordingApp::set_confirmation_answer(std::optional<bool> answer) {
  std::lock_guard lock(mutex_);
  // Applies to later questions only; those already held still wait for answer_confirmation or
  // drop_confirmations.
  confirmation_answer_ = answer;
}

void RecordingApp::answer_confirmation(bool yes) {
  std::vector<std::function<void(bool)>> pending;
  {
    std::lock_guard lock(mutex_);
    // Swapping empties the list first, so a question asked from within an answer is held for the
    // next call instead of disturbing this loop.
    pending.swap(pending_confirmations_);
  }
  for (auto& f : pending) f(yes);
}

void RecordingApp::drop_confirmations() {
  // Declared outside the locked block so that the callbacks, and whatever they captured, are
  // destroyed after the mutex is released.
  std::vector<std::function<void(bool)>> pending;
  {
    std::lock_guard lock(mutex_);
    pending.swap(pending_confirmations_);
  }
}

void RecordingApp::set_database(Database* db) {
  std::lock_guard lock(mutex_);
  // The pointer is borrowed: the test keeps ownership and must keep the database alive while it
  // can still be used through this handle.
  db_ = db;
}

void RecordingApp::set_gateway_state(GatewayState* state) {
  std::lock_guard lock(mutex_);
  state_ = state;
}

void RecordingApp::set_app_data_dir(std::string dir) {
  std::lock_guard lock(mutex_);
  app_data_dir_ = std::move(dir);
}

void RecordingApp::set_window_rect(const std::string& label, std::optional<WindowRect> rect) {
  std::lock_guard lock(mutex_);
  rects_[label] = rect;
}

// Failures are keyed by operation alone, so failing "show" affects every window until it is
// cleared.
void RecordingApp::fail_operation(const std::string& op, std::string text) {
  std::lock_guard lock(mutex_);
  if (text.empty())
    failures_.erase(op);
  else
    failures_[op] = std::move(text);
}

std::vector<RecordingApp::Event> RecordingApp::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<RecordingApp::Event> RecordingApp::events_named(const std::string& name) const {
  std::lock_guard lock(mutex_);
  std::vector<Event> out;
  std::copy_if(events_.begin(), events_.end(), std::back_inserter(out),
               [&](const Event& e) { return e.name == name; });
  return out;
}

bool RecordingApp::wait_for_event(const std::string& name, size_t count,
                                  std::chrono::milliseconds timeout) const {
  // Events from before the call count as well: with one "x" already recorded, waiting for two
  // returns after just one more.
  std::unique_lock lock(mutex_);
  return event_cv_.wait_for(lock, timeout, [&] {
    return static_cast<size_t>(std::count_if(events_.begin(), events_.end(), [&](const Event& e) {
             return e.name == name;
           })) >= count;
  });
}

std::vector<int> RecordingApp::exit_codes() const {
  std::lock_guard lock(mutex_);
  return exit_codes_;
}

std::vector<std::string> RecordingApp::operations() const {
  std::lock_guard lock(mutex_);
  return operations_;
}

}  // namespace tarnwick::test
