#pragma once
// A fake application handle: records what the core asks of the shell and lets a
// test make individual window operations fail.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app_handle.h"

namespace tarnwick::test {

class RecordingApp : public AppHandle {
 public:
  struct Event {
    std::string name;
    ojson payload;
    std::thread::id thread;
  };

  explicit RecordingApp(std::string label = "main");

  // AppHandle
  void emit_event(const std::string& event, const ojson& payload) override;
  std::string window_label() const override;
  void exit(int code) override;
  Database* database() override;
  GatewayState* gateway_state() override;
  std::string app_data_dir() override;
  Status show_window(const std::string& label) override;
  Status hide_window(const std::string& label) override;
  Status focus_window(const std::string& label) override;
  std::optional<WindowRect> window_outer_rect(const std::string& label) override;
  Status shell_open(const std::string& target) override;
  bool window_exists(const std::string& label) override;
  Result<bool> window_visible(const std::string& label) override;
  Status set_always_on_top(const std::string& label, bool on) override;
  Status set_outer_position(const std::string& label, int32_t x, int32_t y) override;
  Status set_inner_size(const std::string& label, uint32_t width, uint32_t height) override;
  Status minimize_window(const std::string& label) override;
  Status create_skill_overlay() override;
  bool tray_available() override;
  void ask_confirmation(const Confirmation& question, std::function<void(bool)> answer) override;

  // Set-up.
  void set_database(Database* db);
  void set_gateway_state(GatewayState* state);
  void set_app_data_dir(std::string dir);  // default: a fresh folder under the sandbox
  void set_window_rect(const std::string& label, std::optional<WindowRect> rect);
  // Makes every later call of `op` ("show", "hide", "focus", "shell_open",
  // "visible", "on_top", "move", "size", "minimize", "create") fail with
  // `text`; an empty text makes it succeed again.
  void fail_operation(const std::string& op, std::string text);
  // Windows that exist: "main" (visible) at first. show/hide/create change the
  // visibility that window_visible reports.
  void set_window_exists(const std::string& label, bool exists, bool visible = true);
  void set_tray_available(bool available);  // default true
  // How ask_confirmation answers: true/false at once, nothing to hold the
  // question until answer_confirmation. Default: false.
  void set_confirmation_answer(std::optional<bool> answer);
  void answer_confirmation(bool yes);
  // Drops the held questions unanswered, as a shell that goes away does.
  void drop_confirmations();

  // What was recorded.
  std::vector<Event> events() const;
  std::vector<Event> events_named(const std::string& name) const;
  // Waits until at least `count` events named `name` were emitted; false on time-out.
  bool wait_for_event(const std::string& name, size_t count = 1,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  std::vector<int> exit_codes() const;
  // Window operations in order, as "show main", "hide skill-overlay", "focus main",
  // "rect main", "shell_open https://…", "visible X", "on_top X 1",
  // "move X 984,50", "size X 184x592", "minimize X", "create skill-overlay",
  // "confirm <text>"; failed ones are recorded too.
  std::vector<std::string> operations() const;

 private:
  Status window_op(const std::string& op, const std::string& target);

  mutable std::mutex mutex_;
  mutable std::condition_variable event_cv_;
  std::string label_;
  std::vector<Event> events_;
  std::vector<int> exit_codes_;
  std::vector<std::string> operations_;
  std::map<std::string, std::string> failures_;
  std::map<std::string, std::optional<WindowRect>> rects_;
  std::map<std::string, bool> windows_{{"main", true}};  // label -> visible
  bool tray_available_ = true;
  std::optional<bool> confirmation_answer_ = false;
  std::vector<std::function<void(bool)>> pending_confirmations_;
  Database* db_ = nullptr;
  GatewayState* state_ = nullptr;
  std::string app_data_dir_;
};

}  // namespace tarnwick::test
