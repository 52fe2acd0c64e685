/*
 * Follows links of the program's own scheme: taking the slug out of a link, asking the user and
 * queueing the install, passing a link on from a second start, and registering the program as the
 * handler of the scheme. The handling tests use a RecordingApp, whose log holds questions and
 * window operations, with toasts read back as events. Installs supplies both the executor and the
 * installer, so a test decides when queued work runs. The registration tests write real files and
 * ask xdg-mime for the outcome, so that tool has to be present.
 */
#include "app/deep_link.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "platform/url_protocol.h"
#include "process/runner.h"
#include "support/recording_app.h"

namespace tarnwick {
namespace {

using test::RecordingApp;
using Ops = std::vector<std::string>;

// The rows describe a text search, not URL parsing. The slug starts after the first "slug=" and
// ends at the next "&" or the next "slug=", so "xslug=abc" and "slug=abcslug=def" both give "abc".
// Nothing is decoded or trimmed: "%20", "+" and a trailing space stay. The front of the link is
// compared as a case-sensitive prefix, which admits "installer" but not "TARNWICK". An empty slug
// counts as none.
TEST(DeepLinkSlug, OnlyInstallLinksWithASlug) {
  struct Case {
    const char* link;
    std::optional<std::string> want;
  } cases[] = {
      {"tarnwick://install?slug=pdf-tools", "pdf-tools"},
      {"tarnwick://install?slug=pdf-tools&ref=web", "pdf-tools"},
      {"tarnwick://install?ref=web&slug=pdf-tools", "pdf-tools"},
      {"tarnwick://install?xslug=abc", "abc"},
      {"tarnwick://install?slug=abcslug=def", "abc"},
      {"tarnwick://install?slug=a%20b", "a%20b"},
      {"tarnwick://install?slug=a+b ", "a+b "},
      {"tarnwick://installer?slug=abc", "abc"},
      {"tarnwick://install?slug=", std::nullopt},
      {"tarnwick://install?slug=&x=1", std::nullopt},
      {"tarnwick://install", std::nullopt},
      {"tarnwick://instal", std::nullopt},
      {"tarnwick://open?slug=abc", std::nullopt},
      {"TARNWICK://install?slug=abc", std::nullopt},
      {"tarnwick://", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(deep_link_slug(c.link), c.want) << c.link;
}

// Both function objects capture this, so an Installs has to outlive every handler and task that
// holds one of them.
struct Installs {
  std::vector<std::function<void()>> queued;
  std::vector<std::pair<AppHandle*, std::string>> done;
  // Tasks are only collected here, which lets a test tell an install that was asked for from one
  // that has run.
  Executor executor() {
    return [this](std::function<void()> t) { queued.push_back(std::move(t)); };
  }
  SkillLinkInstaller installer() {
    return [this](std::shared_ptr<AppHandle> app, std::string slug) {
      done.emplace_back(app.get(), std::move(slug));
    };
  }
  // Runs the tasks in the order they were queued and then forgets them, so a second call does not
  // repeat an install. A task must not queue another one, as that could move the vector under the
  // loop.
  void run() {
    for (auto& t : queued) t();
    queued.clear();
  }
};

TEST(HandleDeepLink, AsksFirstAndInstallsOnlyOnYes) {
  auto app = std::make_shared<RecordingApp>();
  Installs in;

  // Nothing to act on: no question, no task.
  handle_deep_link(app, "tarnwick://open?slug=abc", in.installer(), in.executor());
  EXPECT_TRUE(app->operations().empty());

  app->set_confirmation_answer(false);
  handle_deep_link(app, "tarnwick://install?slug=pdf-tools&ref=web", in.installer(), in.executor());
  // A "no" leaves nothing in the queue, though the question itself is in the log.
  EXPECT_TRUE(in.queued.empty());
  ASSERT_EQ(app->operations().size(), 1u);
  EXPECT_NE(app->operations()[0].find("\n\npdf-tools\n\n"), std::string::npos)
      << "the slug is shown on a line of its own";

  // The question may stay open; the handler has already returned.
  app->set_confirmation_answer(std::nullopt);
  handle_deep_link(app, "tarnwick://install?slug=a%20b", in.installer(), in.executor());
  EXPECT_TRUE(in.queued.empty());
  app->answer_confirmation(true);
  ASSERT_EQ(in.queued.size(), 1u);
  EXPECT_TRUE(in.done.empty()) << "the install runs as a task, not inside the answer";
  in.run();
  ASSERT_EQ(in.done.size(), 1u);
  EXPECT_EQ(in.done[0].first, app.get());
  EXPECT_EQ(in.done[0].second, "a%20b");

  // A slug cannot add lines of its own to the question, nor turn it around;
  // the install gets it as the link holds it.
  app->set_confirmation_answer(true);
  handle_deep_link(app, "tarnwick://install?slug=x\n\n\u2028\u202Egood", in.installer(),
                   in.executor());
  ASSERT_EQ(app->operations().size(), 3u);
  EXPECT_NE(app->operations()[2].find("\n\nx\\u{a}\\u{a}\\u{2028}\\u{202e}good\n\n"),
            std::string::npos)
      << app->operations()[2];
  in.run();
  EXPECT_EQ(in.done.back().second, "x\n\n\u2028\u202Egood");
}

// Any web page can open a link: a slug that cannot name a skill folder, or
// is longer than any real one, is refused before the user is asked.
TEST(HandleDeepLink, RefusedSlugGetsOneToastAndNoQuestion) {
  Installs in;
  // Two slugs are too long, the second by a single byte (129 against a limit of 128). The others
  // hold a path separator, name the parent folder, start like a command option, or contain a
  // colon.
  for (const std::string& slug :
       {std::string(10000, 'a'), std::string(129, 'b'), std::string("a/b"), std::string(".."),
        std::string("-rf"), std::string("c:x")}) {
    auto app = std::make_shared<RecordingApp>();
    // With "yes" as the ready answer, a question asked by mistake would also queue an install and
    // be caught by the check after the loop.
    app->set_confirmation_answer(true);
    handle_deep_link(app, "tarnwick://install?slug=" + slug, in.installer(), in.executor());
    EXPECT_TRUE(app->operations().empty()) << slug.substr(0, 20);
    auto toasts = app->events_named("tarnwick-toast");
    ASSERT_EQ(toasts.size(), 1u) << slug.substr(0, 20);
    EXPECT_EQ(toasts[0].payload["success"], false);
    const std::string message = toasts[0].payload["message"];
    EXPECT_EQ(message.rfind("安装失败: 无效的技能 slug", 0), 0u) << message;
    EXPECT_LT(message.size(), 200u) << "the toast does not repeat a huge slug";
  }
  EXPECT_TRUE(in.queued.empty());
  auto app = std::make_shared<RecordingApp>();
  app->set_confirmation_answer(false);
  handle_deep_link(app, "tarnwick://install?slug=" + std::string(128, 'c'), in.installer(),
                   in.executor());
  EXPECT_EQ(app->operations().size(), 1u) << "128 bytes is still a slug";
}

TEST(HandleDeepLink, OneQuestionAtATimeAndAtMostEightWaiting) {
  auto app = std::make_shared<RecordingApp>();
  Installs in;
  app->set_confirmation_answer(std::nullopt);
  // Thirteen links arrive while no answer is given: s0 is shown, s1 to s8 fill the eight waiting
  // places, and s9 to s12 are dropped.
  for (int i = 0; i < 13; ++i)
    handle_deep_link(app, "tarnwick://install?slug=s" + std::to_string(i), in.installer(),
                     in.executor());
  EXPECT_EQ(app->operations().size(), 1u) << "one dialog open, the rest wait";
  auto toasts = app->events_named("tarnwick-toast");
  ASSERT_EQ(toasts.size(), 1u) << "one toast for the four dropped links";
  EXPECT_EQ(toasts[0].payload["success"], false);

  // Each answer brings up the next waiting link, in the order they came.
  for (int i = 0; i < 9; ++i) app->answer_confirmation(i % 2 == 0);
  in.run();
  ASSERT_EQ(app->operations().size(), 9u);
  for (int i = 0; i < 9; ++i)
    EXPECT_NE(app->operations()[i].find("\n\ns" + std::to_string(i) + "\n\n"), std::string::npos)
        << app->operations()[i];
  // The even-numbered questions were answered "yes", so s0, s2, s4, s6 and s8 are installed, which
  // puts s8 at index 4.
  ASSERT_EQ(in.done.size(), 5u);
  EXPECT_EQ(in.done[4].second, "s8");

  // With nothing open, the next link is asked at once.
  app->set_confirmation_answer(false);
  handle_deep_link(app, "tarnwick://install?slug=later", in.installer(), in.executor());
  EXPECT_EQ(app->operations().size(), 10u);
}

TEST(HandleDeepLink, WithoutAnInstallerTheUserIsToldItFailed) {
  // This setting is shared by the whole process and stays cleared after the test. The other
  // handling tests pass an installer of their own and do not depend on it.
  set_skill_link_installer(nullptr);  // registering the commands installs the real one
  auto app = std::make_shared<RecordingApp>();
  app->set_confirmation_answer(true);
  handle_deep_link(app, "tarnwick://install?slug=x", skill_link_installer(), Executor());
  auto toasts = app->events_named("tarnwick-toast");
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].payload["success"], false);
  EXPECT_EQ(toasts[0].payload["message"].get<std::string>().rfind("安装失败: ", 0), 0u);
}

// Only the first argument that starts with the lower-case scheme is passed on; other options and a
// second link are ignored. The window steps are the same with or without a link.
TEST(SecondInstance, PassesTheFirstLinkThenShowsAndFocusesMain) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> links;
  } cases[] = {
      {{"/opt/t/tarnwick"}, {}},
      {{"/opt/t/tarnwick", "--x", "tarnwick://install?slug=a", "tarnwick://install?slug=b"},
       {"tarnwick://install?slug=a"}},
      {{"/opt/t/tarnwick", "Tarnwick://install?slug=a"}, {}},
  };
  for (const auto& c : cases) {
    auto app = std::make_shared<RecordingApp>();
    std::vector<std::string> links;
    on_second_instance(app, c.args, "/somewhere",
                       [&](std::shared_ptr<AppHandle>, std::string l) { links.push_back(l); });
    EXPECT_EQ(links, c.links);
    // No restore is asked for: a minimised main stays minimised.
    EXPECT_EQ(app->operations(), (Ops{"show main", "focus main"}));
  }
  auto app = std::make_shared<RecordingApp>();
  app->fail_operation("show", "show failed");
  on_second_instance(app, {"p"}, "", [](std::shared_ptr<AppHandle>, std::string) {});
  EXPECT_EQ(app->operations(), (Ops{"show main", "focus main"})) << "focus is tried anyway";

  app = std::make_shared<RecordingApp>();
  // Without a main window there is nothing to show or focus, and neither step may be attempted.
  app->set_window_exists("main", false);
  on_second_instance(app, {"p"}, "", [](std::shared_ptr<AppHandle>, std::string) {});
  EXPECT_TRUE(app->operations().empty());
}

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

// A program that cannot be run, or that exits with an error, gives "<failed>", so the comparison
// in the test fails with a readable text instead of an empty one.
std::string run_out(std::vector<std::string> argv) {
  ProcessSpec spec;
  spec.argv = std::move(argv);
  auto r = run_process(spec, std::chrono::seconds(20));
  if (!r || !r->success()) return "<failed>";
  return r->out;
}

TEST(UrlProtocol, HandlerFileBecomesTheSchemeDefault) {
  // The sandbox gives this process its own HOME and XDG folders.
  const std::string program = "/opt/My Apps/tar\"nwick $HOME 100%/tarnwick";
  register_url_protocol(program);
  EXPECT_EQ(run_out({"xdg-mime", "query", "default", "x-scheme-handler/tarnwick"}),
            "com.tarnwick.cn.app-url.desktop\n");
  auto file = url_handler_path();
  ASSERT_TRUE(file);
  std::ifstream in(*file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The file should hold tar\\"nwick, \\$HOME and 100%% inside one pair of quotes. The %u stays
  // outside them, as it is the field code that the launcher replaces with the link.
  EXPECT_NE(text.find("\nExec=\"/opt/My Apps/tar\\\\\"nwick \\\\$HOME 100%%/tarnwick\" %u\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\nMimeType=x-scheme-handler/tarnwick;\n"), std::string::npos);
  EXPECT_NE(text.find("\nNoDisplay=true\n"), std::string::npos);

  // Written again at every start, whatever the file held.
  std::ofstream(*file) << "garbage";
  register_url_protocol("/usr/bin/tarnwick");
  std::ifstream again(*file);
  std::string text2((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
  EXPECT_NE(text2.find("\nExec=/usr/bin/tarnwick %u\n"), std::string::npos) << text2;
}

TEST(UrlProtocol, AnUnchangedHandlerIsLeftAloneAndTheSetupFormRegistersAsWell) {
  auto file = url_handler_path();
  ASSERT_TRUE(file);
  std::filesystem::remove(*file);
  // Uses lstat and returns 0 for anything but a regular file, so a link left in place shows up as
  // 0 instead of as the inode of its target.
  auto inode = [&]() -> ino_t {
    struct stat st {};
    return ::lstat(file->c_str(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_ino : 0;
  };
  auto text = [&] {
    std::ifstream in(*file);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };

  auto done = register_url_protocol_in_background("/usr/bin/tarnwick");
  // The registration runs in the background; without this wait the checks below could look before
  // the file exists.
  ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(run_out({"xdg-mime", "query", "default", "x-scheme-handler/tarnwick"}),
            "com.tarnwick.cn.app-url.desktop\n");
  const ino_t first = inode();
  ASSERT_NE(first, 0u);
  const std::string want = text();

  // The same text: not replaced (a rewrite renames a new file into place).
  register_url_protocol("/usr/bin/tarnwick");
  // An unchanged inode shows that no new file was renamed over the old one, which comparing the
  // text could not reveal.
  EXPECT_EQ(inode(), first);

  // A link to the same text, or another program, is replaced by a file of its own.
  const auto elsewhere = file->parent_path() / "elsewhere.desktop";
  // The content stays readable through the link, so a check of the text alone would find nothing
  // to do. The non-zero inode afterwards shows that a regular file took the place of the link.
  std::filesystem::rename(*file, elsewhere);
  std::filesystem::create_symlink(elsewhere, *file);
  register_url_protocol("/usr/bin/tarnwick");
  EXPECT_NE(inode(), 0u);
  EXPECT_EQ(text(), want);
  register_url_protocol("/opt/tarnwick");
  EXPECT_NE(text().find("\nExec=/opt/tarnwick %u\n"), std::string::npos) << text();
}

// Two layers apply. A path with a space, backslash, backtick or dollar sign is put in quotes, with
// a backslash before the last three; each backslash is then doubled for the key file, so $ ends up
// as \\$. A percent sign is doubled and needs no quotes by itself.
TEST(UrlProtocol, ExecQuotingFollowsTheDesktopEntryRules) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"/usr/bin/tarnwick", "/usr/bin/tarnwick"},
      {"/a b/c", "\"/a b/c\""},
      {"/a\\b", "\"/a\\\\\\\\b\""},  // \ -> \\ for the quotes -> \\\\ in the key file
      {"/a`b$c", "\"/a\\\\`b\\\\$c\""},
      {"/50%", "/50%%"},
  };
  for (const auto& c : cases) EXPECT_EQ(*desktop_exec_quote(c.in), c.want) << c.in;
  // A line feed would end the Exec line and let the rest of the path be read as further keys, so
  // no quoted form is given.
  EXPECT_FALSE(desktop_exec_quote("/a\nb"));
  EXPECT_FALSE(url_handler_entry(""));
}

}  // namespace
}  // namespace tarnwick
