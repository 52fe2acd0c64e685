/*
 * Checks application start-up: picking a deep link from the arguments, choosing the provider for
 * gateway autostart, the order of the setup hook's steps, and the tray handlers. The hook tests
 * share a fixture whose host and service wrappers write into one call list, so a single comparison
 * covers the order across both. The store is really opened on disk, while the provider query is
 * replaced by a value that each test sets before calling run. Tray tests use a recording app and
 * compare its operations and exit codes.
 */
#include "app/app_setup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "db/database.h"
#include "gateway/gateway_state.h"
#include "support/recording_app.h"
#include "support/sandbox.h"

namespace fs = std::filesystem;

namespace tarnwick {
namespace {

TEST(DeepLinkScan, FirstQualifyingArgumentOnly) {
  using V = std::vector<std::string>;
  struct Case {
    V args;
    std::optional<std::string> want;
  } cases[] = {
      {{"/usr/bin/tarnwick"}, std::nullopt},
      {{"/usr/bin/tarnwick", "tarnwick://install?slug=a", "tarnwick://install?slug=b"},
       "tarnwick://install?slug=a"},
      {{"/usr/bin/tarnwick", "TARNWICK://install?slug=a"}, std::nullopt},
      {{"/usr/bin/tarnwick", "Tarnwick://install"}, std::nullopt},
      {{"/usr/bin/tarnwick", "tarnwick://"}, "tarnwick://"},
      {{"/usr/bin/tarnwick", "tarnwick:/", "--x", "tarnwick://install"}, "tarnwick://install"},
      {{"/usr/bin/tarnwick", " tarnwick://install"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_pending_deep_link(c.args), c.want);
}

// The address is derived from the id, so rows differ only in what a case is about. An absent key
// stands for NULL in the store, which is not the same as an empty string.
AutostartProvider row(std::string id, bool enabled, std::optional<std::string> key) {
  return {id, "https://" + id + ".example/v1", std::move(key), enabled};
}

// In the first case a is disabled and b has no key, so c is chosen although its key is empty, and
// d is never reached. A failed query gives no provider, just like an empty table.
TEST(AutostartChoice, FirstEnabledWithStoredKey) {
  using Rows = std::vector<AutostartProvider>;
  struct Case {
    const char* what;
    Result<Rows> rows;
    std::optional<std::string> want_id;
  } cases[] = {
      {"NULL key skipped, empty key counts",
       Rows{row("a", false, "k"), row("b", true, std::nullopt), row("c", true, ""),
            row("d", true, "kd")},
       "c"},
      {"all disabled", Rows{row("a", false, "k"), row("b", false, "")}, std::nullopt},
      {"no rows", Rows{}, std::nullopt},
      {"query failed", Err("no such table: providers"), std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = choose_autostart_provider(c.rows);
    EXPECT_EQ(got ? std::optional<std::string>(got->id) : std::nullopt, c.want_id) << c.what;
  }
}

// Records the order of the hook's calls and what was registered by then.
class RecordingHost : public SetupHost {
 public:
  // Keeps a reference and not a copy, so build_tray sees what the hook has registered by the time
  // it is called.
  explicit RecordingHost(SharedStates& states) : states_(states) {}
  std::vector<std::string> calls;
  std::optional<std::string> app_data;
  Status tray_result;
  std::shared_ptr<GatewayState> spawned;

  void register_url_protocol() override { calls.push_back("register_url_protocol"); }
  void handle_deep_link(std::shared_ptr<AppHandle> app, std::string link) override {
    // A missing app handle changes the recorded text, so the plain comparison in the tests also
    // proves that a handle was passed.
    calls.push_back("handle_deep_link " + link + (app ? "" : " (no app)"));
  }
  std::optional<std::string> resolve_app_data_dir() override {
    calls.push_back("resolve_app_data_dir");
    return app_data;
  }
  Status build_tray(const std::vector<TrayMenuItem>& items) override {
    std::string s = "build_tray";
    for (const auto& i : items) s += " " + i.id + "=" + i.label;
    // The suffix appears only when both states exist, which turns the rule that registration
    // precedes the tray into part of the recorded string.
    if (states_.db && states_.gateway) s += " (states registered)";
    calls.push_back(s);
    return tray_result;
  }
  void spawn_gateway_autostart(std::shared_ptr<GatewayState> state) override {
    calls.push_back("spawn_gateway_autostart");
    // Kept so that a test can check which gateway object was handed over, or that none was.
    spawned = std::move(state);
  }

 private:
  SharedStates& states_;
};

class SetupHookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app = std::make_shared<test::RecordingApp>();
    services = default_setup_services();
    // Copied before the member is overwritten. The wrapper calls this copy; going through
    // services.open_database would make it call itself.
    auto real_open = services.open_database;
    services.open_database = [this, real_open](AppHandle& a) {
      host.calls.push_back("open_database");
      return real_open(a);
    };
    // Returns the fixture's current providers at call time, so a test may set them after SetUp. No
    // rows need to be written to the store.
    services.read_providers = [this](Database&) -> Result<std::vector<AutostartProvider>> {
      host.calls.push_back("read_providers");
      return providers;
    };
    // By default the host resolves the same folder the app uses. The two are separate values, and
    // a test can change one without the other.
    host.app_data = app->app_data_dir();
  }

  // Each call goes through the same host, states and err, so a test that runs the hook twice must
  // reset them itself.
  Status run(std::optional<std::string> link = std::nullopt) {
    return setup_app(app, std::move(link), host, services, states, err);
  }

  std::shared_ptr<test::RecordingApp> app;
  SetupServices services;
  SharedStates states;
  RecordingHost host{states};
  // Starts as a successful query with no rows, so a test that sets nothing gets no autostart.
  Result<std::vector<AutostartProvider>> providers = std::vector<AutostartProvider>{};
  std::ostringstream err;
};

TEST_F(SetupHookTest, OrderLinesAndGatewayFieldsWithAChosenProvider) {
  // The disabled row comes first and has a key; the enabled one has an empty key. Choosing "relay"
  // therefore shows that being enabled decides and that an empty key is accepted.
  providers = std::vector<AutostartProvider>{
      {"off", "https://off.example", "k0", false},
      {"relay", "https://relay.example:8443/api/v1/", "", true},
  };
  ASSERT_TRUE(run("tarnwick://install?slug=x").ok());
  // The link is handled before the store opens, both states exist before the tray is built, and
  // the gateway is spawned last.
  std::vector<std::string> want = {
      "register_url_protocol",
      "handle_deep_link tarnwick://install?slug=x",
      "open_database",
      "read_providers",
      "resolve_app_data_dir",
      "build_tray show=显示 Tarnwick quit=退出 Tarnwick (states registered)",
      "spawn_gateway_autostart",
  };
  EXPECT_EQ(host.calls, want);
  // The trailing slash of the stored address is gone in the log line. The checks below show the
  // same address split into an origin, which keeps port 8443, and the prefix "/api/v1".
  EXPECT_EQ(err.str(), "[gateway] app_data_dir set to: " + *host.app_data +
                           "\n[gateway] auto-starting on 127.0.0.1:7899 (upstream: "
                           "https://relay.example:8443/api/v1)\n");
  // Stops the test here if either state is missing, because the gateway is dereferenced below.
  ASSERT_TRUE(states.db && states.gateway);
  EXPECT_TRUE(fs::exists(fs::path(*host.app_data) / "tarnwick.db"));
  GatewayState& g = *states.gateway;
  EXPECT_EQ(g.upstream_origin(), "https://relay.example:8443");
  EXPECT_EQ(g.upstream_path_prefix(), "/api/v1");
  EXPECT_EQ(g.api_key(), "");
  EXPECT_EQ(g.port(), 7899);
  EXPECT_TRUE(g.running());
  EXPECT_EQ(g.app_data_dir(), *host.app_data);
  // Compares pointers: the spawned gateway must be the registered object itself, not an equal
  // copy.
  EXPECT_EQ(host.spawned, states.gateway);
}

TEST_F(SetupHookTest, NoProviderOrFailedQuerySkipsAutostart) {
  for (bool query_fails : {false, true}) {
    SCOPED_TRACE(query_fails);
    // Calls, log text and states are cleared for each round, or the second would be compared with
    // leftovers of the first.
    host.calls.clear();
    err.str("");
    states = {};
    if (query_fails)
      providers = Err("no such table: providers");
    else
      providers = std::vector<AutostartProvider>{{"a", "https://a.example", "k", false}};
    ASSERT_TRUE(run().ok());
    // The tray being the last call shows that no spawn followed. A failed query is not an error of
    // the hook and logs the same line as having no enabled provider.
    EXPECT_EQ(host.calls.back(),
              "build_tray show=显示 Tarnwick quit=退出 Tarnwick (states registered)");
    EXPECT_EQ(err.str(), "[gateway] app_data_dir set to: " + *host.app_data +
                             "\n[gateway] no enabled provider found, skipping auto-start\n");
    EXPECT_FALSE(states.gateway->running());
    // The gateway state is registered with its usual port even when it is not started.
    EXPECT_EQ(states.gateway->port(), 7899);
    EXPECT_FALSE(host.spawned);
  }
}

TEST_F(SetupHookTest, StoreFailureEndsBeforeStatesAndTray) {
  // A regular file where the data folder has to be: the store cannot open.
  fs::path blocker = test::make_temp_dir("blocked") / "file";
  std::ofstream(blocker) << "x";
  // A path below a regular file can never be created as a folder, so opening fails whatever rights
  // the test runs with.
  app->set_app_data_dir((blocker / "com.tarnwick.cn.app").string());
  auto st = run("tarnwick://");
  ASSERT_FALSE(st.ok());
  EXPECT_FALSE(st.error().empty());
  // The link was already handed over when the store failed, and nothing after the opening ran. The
  // error is returned to the caller and not written to the log stream.
  std::vector<std::string> want = {"register_url_protocol", "handle_deep_link tarnwick://",
                                   "open_database"};
  EXPECT_EQ(host.calls, want);
  EXPECT_FALSE(states.db);
  EXPECT_FALSE(states.gateway);
  EXPECT_EQ(err.str(), "");
}

TEST_F(SetupHookTest, UnresolvedDataFolderLeavesGatewayFieldEmpty) {
  // Only the host's answer is removed. The app still has its folder, so the store opens and the
  // hook succeeds with an empty gateway field.
  host.app_data.reset();
  ASSERT_TRUE(run().ok());
  EXPECT_EQ(err.str(),
            "[gateway] app_data_dir FAILED to get path\n"
            "[gateway] no enabled provider found, skipping auto-start\n");
  EXPECT_EQ(states.gateway->app_data_dir(), "");
}

TEST_F(SetupHookTest, TrayFailureIsTheHooksError) {
  // The provider is eligible on purpose: without the tray error the gateway would start, so its
  // absence below comes from the failure.
  providers = std::vector<AutostartProvider>{{"a", "https://a.example", "k", true}};
  host.tray_result = Err("tray unavailable");
  auto st = run();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "tray unavailable");
  EXPECT_FALSE(host.spawned);
  // The state is already registered at this point, which is why it can be dereferenced after a
  // failed hook.
  EXPECT_FALSE(states.gateway->running());
}

TEST(TrayHandlers, MenuAndIconEvents) {
  // Each case pairs one event with the window operations and exit codes it must cause; empty lists
  // mean the event is ignored. Menu ids are matched exactly, so "Show" does nothing while "show"
  // shows and focuses the main window.
  struct Case {
    const char* what;
    std::function<void(AppHandle&)> act;
    std::vector<std::string> ops;
    std::vector<int> exits;
  } cases[] = {
      {"show",
       [](AppHandle& a) { on_tray_menu_event(a, "show"); },
       {"show main", "focus main"},
       {}},
      {"quit", [](AppHandle& a) { on_tray_menu_event(a, "quit"); }, {}, {0}},
      {"other id", [](AppHandle& a) { on_tray_menu_event(a, "Show"); }, {}, {}},
      {"left release",
       [](AppHandle& a) {
         // A click reports a press and a release. Acting on the left release alone makes one click
         // show the window once.
         on_tray_icon_event(a, {TrayEventKind::Click, MouseButton::Left, ButtonState::Up});
       },
       {"show main", "focus main"},
       {}},
      {"left press",
       [](AppHandle& a) {
         on_tray_icon_event(a, {TrayEventKind::Click, MouseButton::Left, ButtonState::Down});
       },
       {},
       {}},
      {"right release",
       [](AppHandle& a) {
         on_tray_icon_event(a, {TrayEventKind::Click, MouseButton::Right, ButtonState::Up});
       },
       {},
       {}},
      {"double click",
       [](AppHandle& a) { on_tray_icon_event(a, {TrayEventKind::DoubleClick}); },
       {},
       {}},
      {"enter/move/leave",
       [](AppHandle& a) {
         for (auto k : {TrayEventKind::Enter, TrayEventKind::Move, TrayEventKind::Leave})
           on_tray_icon_event(a, {k});
       },
       {},
       {}},
  };
  for (const auto& c : cases) {
    // A fresh app for each case keeps the recorded operations apart. Stderr is captured because
    // handled and ignored events alike must print nothing.
    test::RecordingApp app;
    testing::internal::CaptureStderr();
    c.act(app);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.what;
    EXPECT_EQ(app.operations(), c.ops) << c.what;
    EXPECT_EQ(app.exit_codes(), c.exits) << c.what;
  }
}

TEST(TrayHandlers, ShowStillFocusesWhenShowFailsAndIgnoresAMissingWindow) {
  test::RecordingApp app;
  // Both operations fail, yet each event still attempts focus after show. The four entries are two
  // from the menu and two from the icon, and neither path ends the app.
  app.fail_operation("show", "未找到窗口: main");
  app.fail_operation("focus", "未找到窗口: main");
  on_tray_menu_event(app, "show");
  on_tray_icon_event(app, {TrayEventKind::Click, MouseButton::Left, ButtonState::Up});
  std::vector<std::string> want = {"show main", "focus main", "show main", "focus main"};
  EXPECT_EQ(app.operations(), want);
  EXPECT_TRUE(app.exit_codes().empty());
}

}  // namespace
}  // namespace tarnwick
