#include "shell/run_app.h"

#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/app_setup.h"
#include "app/console_command.h"
#include "app/deep_link.h"
#include "app/window_ops.h"
#include "common/env.h"
#include "common/fs.h"
#include "common/runtime.h"
#include "common/signals.h"
#include "common/temp_dir.h"
#include "platform/paths.h"
#include "shell/app_window.h"
#include "shell/capture.h"
#include "shell/desktop_app.h"
#include "shell/icon.h"
#include "shell/renderer.h"
#include "shell/scheme.h"
#include "shell/single_instance.h"
#include "shell/translations.h"
#include "shell/web_sandbox.h"

namespace tarnwick {

namespace {

class ShellSetupHost : public SetupHost {
 public:
  explicit ShellSetupHost(shell::DesktopApp& desktop) : desktop_(desktop) {}

  void register_url_protocol() override {
    url_protocol_ = tarnwick::register_url_protocol_in_background(
        QCoreApplication::applicationFilePath().toStdString());
  }

  // Before the process ends, so that the scheme is registered even by a start
  // that fails or is quit at once.
  void finish_url_protocol() {
    if (url_protocol_.valid()) url_protocol_.wait_for(std::chrono::seconds(10));
  }
  void handle_deep_link(std::shared_ptr<AppHandle> app, std::string link) override {
    tarnwick::handle_deep_link(std::move(app), std::move(link));
  }

  std::optional<std::string> resolve_app_data_dir() override {
    auto dir = app_data_path();
    if (!dir) return std::nullopt;
    return QString::fromLocal8Bit(dir->c_str()).toStdString();
  }

  Status build_tray(const std::vector<TrayMenuItem>& items) override {
    return desktop_.build_tray(items);
  }

  void spawn_gateway_autostart(std::shared_ptr<GatewayState> state) override {
    spawn_gateway_autostart_on_pool(std::move(state));
  }

 private:
  shell::DesktopApp& desktop_;
  std::shared_future<void> url_protocol_;
};

// Flushes what is buffered and ends without running static destructors, which
// would otherwise race the worker threads that a bounded join left behind.
[[noreturn]] void end_process(int code) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace

int run_app(int argc, char** argv) {
  ignore_sigpipe();
  // The window list and capture talk to X11 directly.
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);

  std::vector<std::string> args(argv, argv + argc);
  // Console work ends here, before a window or a running copy is involved.
  if (auto code = run_console_command(args, STDIN_FILENO, std::cout, std::cerr)) end_process(*code);
  std::optional<std::string> pending = find_pending_deep_link(args);

  // A second copy hands its arguments over and ends before it opens a window
  // or touches the store.
  auto guard = std::make_unique<shell::SingleInstance>(per_user_temp_dir());
  {
    std::string why;
    std::string cwd;
    if (char* here = ::getcwd(nullptr, 0)) {
      cwd = here;
      ::free(here);
    }
    switch (guard->acquire({args, cwd}, &why)) {
      case shell::SingleInstance::Outcome::HandedOver:
        if (!why.empty()) std::cerr << "[single-instance] " << why << std::endl;
        end_process(0);
      case shell::SingleInstance::Outcome::Unguarded:
        std::cerr << "[single-instance] not guarded: " << why << std::endl;
        guard.reset();
        break;
      case shell::SingleInstance::Outcome::First:
        break;
    }
  }
  // Checked once a second copy has handed over: only a copy that would open
  // the window needs the engine.
  if (shell::web_sandbox_blocks_window(::getuid(), process_env())) {
    guard.reset();
    shell::report_web_sandbox_blocks_window(argc, argv, std::cerr);
    end_process(1);
  }

  // The web view keeps its storage in the data folder from its first page on,
  // before setup would refuse a folder that is not the user's own.
  if (auto dir = app_data_path()) {
    if (Status st = check_own_private(*dir); !st) {
      guard.reset();
      std::cerr << "Failed to setup app: " << kUnsafeAppDataDirText << st.error() << std::endl;
      end_process(1);
    }
  }

  shell::register_app_scheme();
  shell::choose_renderer_before_app();
  auto* qapp = new QApplication(argc, argv);
  shell::renderer_chosen_after_app();
  QApplication::setApplicationName(QString::fromUtf8(kProductName.data(), kProductName.size()));
  QApplication::setApplicationVersion(QString::fromUtf8(kAppVersion.data(), kAppVersion.size()));
  QApplication::setWindowIcon(shell::default_window_icon());
  QApplication::setQuitOnLastWindowClosed(false);
  shell::install_qt_translations();

  auto desktop = std::make_unique<shell::DesktopApp>();
  set_screen_source(shell::qt_screen_source());
  desktop->create_window(shell::main_window_spec());
  if (guard) {
    shell::DesktopApp* d = desktop.get();
    guard->listen([d](shell::HandOver h) {
      on_second_instance(d->handle_for("main"), h.args, h.cwd,
                         [](std::shared_ptr<AppHandle> app, std::string link) {
                           handle_deep_link(std::move(app), std::move(link));
                         });
    });
  }

  // The updater's restart starts a new copy while this one still runs; it must
  // find no guard, or it would hand its arguments over and end.
  desktop->set_single_instance_release([&guard] { guard.reset(); });

  ShellSetupHost host(*desktop);
  Status st = setup_app(desktop->handle_for("main"), std::move(pending), host,
                        default_setup_services(), desktop->states(), std::cerr);
  if (!st) {
    std::cerr << "Failed to setup app: " << st.error() << std::endl;
    host.finish_url_protocol();
    desktop.reset();
    shutdown_runtime(std::chrono::milliseconds(500));
    end_process(1);
  }

  int code = qapp->exec();

  guard.reset();
  set_screen_source(nullptr);
  // A command still running on a worker reads the store until the pools stop,
  // so the store outlives the window that owns it; the process then ends
  // without closing it, which loses nothing committed.
  std::shared_ptr<Database> store = desktop->states().db;
  // Views and the profile first: destroying them is what writes local storage.
  desktop.reset();
  delete qapp;
  host.finish_url_protocol();
  shutdown_runtime(std::chrono::milliseconds(2000));
  end_process(code);
}

}  // namespace tarnwick
