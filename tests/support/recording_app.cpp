#include "support/recording_app.h"

#include <algorithm>
#include <filesystem>

#include "support/sandbox.h"

namespace tarnwick::test {

RecordingApp::RecordingApp(std::string label) : label_(std::move(label)) {}

void RecordingApp::emit_event(const std::string& event, const ojson& payload) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back({event, payload, std::this_thread::get_id()});
  }
  event_cv_.notify_all();
}

std::string RecordingApp::window_label() const {
  std::lock_guard lock(mutex_);
  return label_;
}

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
  if (app_data_dir_.empty()) {
    std::filesystem::path dir = make_temp_dir("app-data");
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    app_data_dir_ = dir.string();
  }
  return app_data_dir_;
}

Status RecordingApp::window_op(const std::string& op, const std::string& target) {
  std::lock_guard lock(mutex_);
  operations_.push_back(op + " " + target);
  auto it = failures_.find(op);
  if (it != failures_.end()) return Err(it->second);
  return {};
}

Status RecordingApp::show_window(const std::string& label) { return window_op("show", label); }
Status RecordingApp::hide_window(const std::string& label) { return window_op("hide", label); }
Status RecordingApp::focus_window(const std::string& label) { return window_op("focus", label); }
Status RecordingApp::shell_open(const std::string& target) {
  return window_op("shell_open", target);
}

std::optional<WindowRect> RecordingApp::window_outer_rect(const std::string& label) {
  std::lock_guard lock(mutex_);
  operations_.push_back("rect " + label);
  auto it = rects_.find(label);
  if (it == rects_.end()) return std::nullopt;
  return it->second;
}

void RecordingApp::set_database(Database* db) {
  std::lock_guard lock(mutex_);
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
