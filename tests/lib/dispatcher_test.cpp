/*
 * Runs commands through dispatch() on small tables built in each test and compares the exact JSON
 * text that comes back. A call travels from payload through parameter decoding, in row order, to
 * the operation, and its result or failure leaves through a ReplyChannel, which Answers records
 * together with the answering thread. Harness supplies the context of table, injected objects and
 * app. Tests of asynchronous rows replace the context's executors with queues they run by hand, so
 * they can look at the state between two steps. Several tests share the command name `probe`,
 * which failure() has built into its expected text.
 */
#include "lib/dispatcher.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "common/runtime.h"
#include "lib/dispatch_decode.h"
#include "support/recording_app.h"

namespace tarnwick {
namespace {

// Collects every answer a call gets, from whichever thread sends it.
struct Answers {
  // The text is kept just as the channel delivers it, so a string result still carries its JSON
  // quotes. The thread id is taken inside the callback and names the thread that answered, not the
  // one that called dispatch().
  struct One {
    bool ok;
    std::string text;
    std::thread::id thread;
  };
  std::mutex m;
  std::condition_variable cv;
  std::vector<One> got;

  // The callback holds a bare pointer to this object, so an Answers must outlive every copy of its
  // channel, including copies held by tasks still waiting in a queue.
  ReplyChannel channel() {
    return ReplyChannel([this](bool ok, const std::string& text) {
      // Notified under the lock: a waiter that sees the answer may end the test
      // and destroy the condition variable at once.
      std::lock_guard lock(m);
      got.push_back({ok, text, std::this_thread::get_id()});
      cv.notify_all();
    });
  }
  // The predicate is checked before the first sleep, so an answer that came before this call is
  // not missed. The result is false if the time runs out with nothing received.
  bool wait(std::chrono::seconds t = std::chrono::seconds(10)) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, t, [&] { return !got.empty(); });
  }
  size_t count() {
    std::lock_guard lock(m);
    return got.size();
  }
  // Does not wait: a test with real threads has to call wait() first. A wrong count is only a
  // non-fatal failure, so an empty list yields a placeholder instead of calling front() on an
  // empty vector, and the test can go on to report its other mismatches.
  One only() {
    std::lock_guard lock(m);
    EXPECT_EQ(got.size(), 1u);
    return got.empty() ? One{false, "<no answer>", {}} : got.front();
  }
};

// The addresses are only compared, never dereferenced.
int g_db_tag, g_state_tag;
Database* fake_db() { return reinterpret_cast<Database*>(&g_db_tag); }
GatewayState* fake_state() { return reinterpret_cast<GatewayState*>(&g_state_tag); }

// Answers the decoded value of parameter "v" so a test can see what the
// operation received.
ojson echo(const Args& a, ParamType t) {
  // Each branch must use the accessor that matches the declared type, because asking for another
  // one makes the operation fail instead of converting the value.
  switch (t) {
    case ParamType::Text:
      return a.text("v");
    case ParamType::Path:
      return a.path("v").native();
    case ParamType::Bool:
      return a.boolean("v");
    case ParamType::I32:
      return a.i32("v");
    case ParamType::I64:
      return a.i64("v");
    case ParamType::U16:
      return a.u16("v");
    case ParamType::U32:
      // An absent optional becomes a default ojson, which prints as null. A missing key and an
      // explicit null therefore both show up as `null` in the reply.
      return a.opt_u32("v") ? ojson(*a.opt_u32("v")) : ojson();
    case ParamType::U64:
      return a.opt_u64("v") ? ojson(*a.opt_u64("v")) : ojson();
    case ParamType::Size:
      return a.opt_size("v") ? ojson(*a.opt_size("v")) : ojson();
    case ParamType::F64:
      return a.opt_f64("v") ? ojson(*a.opt_f64("v")) : ojson();
    case ParamType::TextMap:
      return ojson(a.text_map("v"));
    case ParamType::TextBoolList: {
      // Starting from an explicit array makes an empty list print as [] rather than null. Each
      // pair is then appended as its own two-element array, such as ["a",true].
      ojson out = ojson::array();
      for (const auto& [s, b] : a.text_bool_list("v")) out.push_back({s, b});
      return out;
    }
    case ParamType::Any:
    case ParamType::SkillInfo:
      // The value is carried over as text, which turns it into an ojson whatever JSON type the
      // accessor returns.
      return ojson::parse(a.any("v").dump());
    // A parameter type with no branch above answers null, so a new type needs its own branch
    // before a decode case can check its value.
    default:
      return nullptr;
  }
}

// The context points at the table inside the same object, so a copied Harness would still use the
// table of the first one. No executor is set here; tests that need one assign it to ctx
// themselves.
struct Harness {
  CommandTable table;
  std::shared_ptr<test::RecordingApp> app = std::make_shared<test::RecordingApp>();
  DispatchContext ctx;
  Harness() {
    ctx.table = &table;
    ctx.db = fake_db();
    ctx.state = fake_state();
    ctx.app = app;
  }
  // Reads the answer as soon as dispatch() returns and then destroys the collector, so it suits
  // only calls that are settled inside dispatch(): synchronous rows and unknown names. The payload
  // must be valid JSON, since json::parse throws otherwise.
  Answers::One call(std::string_view name, const std::string& payload, bool* matched = nullptr) {
    Answers a;
    bool m = dispatch(name, Payload::from_json(json::parse(payload)), ctx, a.channel());
    if (matched) *matched = m;
    return a.only();
  }
};

// Builds the whole refusal as a JSON string, so quotes and backslashes in the reason get escaped
// just as in the real reply. With key `v` and a reason of `R`, the text inside the quotes is:
// invalid args `v` for command `probe`: R.
std::string failure(const std::string& key, const std::string& reason) {
  return dump_json(json("invalid args `" + key + "` for command `probe`: " + reason));
}

struct DecodeCase {
  ParamSpec spec;
  const char* payload;
  const char* want;  // reply JSON on success, else the reason after the outer form
  bool ok;
};

TEST(Decode, ValuesAndReasonTexts) {
  // Integers fail in two ways. A number of the wrong kind is an invalid type, so 5.0 is refused
  // for i32 although it is whole; an integer out of range is an invalid value, as with 2147483648,
  // one above the i32 maximum. Keys are case-sensitive, so "V" leaves `v` missing. Optional
  // parameters accept an absent key or null, but a present value of the wrong type still fails. In
  // lists and maps the reason names the inner element that did not fit, not the container.
  const DecodeCase cases[] = {
      {text("v"), R"({"v":"abc"})", R"("abc")", true},
      {text("v"), R"({"v":null})", "invalid type: null, expected a string", false},
      {text("v"), R"({"v":5})", "invalid type: integer `5`, expected a string", false},
      {text("v"), R"({"v":-3})", "invalid type: integer `-3`, expected a string", false},
      {text("v"), R"({"v":true})", "invalid type: boolean `true`, expected a string", false},
      {text("v"), R"({"v":1.5})", "invalid type: floating point `1.5`, expected a string", false},
      {text("v"), R"({"v":[1]})", "invalid type: sequence, expected a string", false},
      {text("v"), R"({"v":{}})", "invalid type: map, expected a string", false},
      {text("v"), R"({})", "command probe missing required key v", false},
      {text("v"), R"({"V":"abc"})", "command probe missing required key v", false},
      {boolean("v"), R"({"v":false})", "false", true},
      {boolean("v"), R"({"v":"abc"})", "invalid type: string \"abc\", expected a boolean", false},
      {boolean("v"), R"({"v":"a\"b\\\n"})",
       "invalid type: string \"a\\\"b\\\\\\n\", expected a boolean", false},
      {i32("v"), R"({"v":5})", "5", true},
      {i32("v"), R"({"v":-2147483648})", "-2147483648", true},
      {i32("v"), R"({"v":1.5})", "invalid type: floating point `1.5`, expected i32", false},
      {i32("v"), R"({"v":5.0})", "invalid type: floating point `5.0`, expected i32", false},
      {i32("v"), R"({"v":1e3})", "invalid type: floating point `1000.0`, expected i32", false},
      {i32("v"), R"({"v":3000000000})", "invalid value: integer `3000000000`, expected i32", false},
      {i32("v"), R"({"v":2147483648})", "invalid value: integer `2147483648`, expected i32", false},
      {i64("v"), R"({"v":-9223372036854775808})", "-9223372036854775808", true},
      {i64("v"), R"({"v":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64", false},
      {u16("v"), R"({"v":65535})", "65535", true},
      {u16("v"), R"({"v":0})", "0", true},
      {u16("v"), R"({"v":-1})", "invalid value: integer `-1`, expected u16", false},
      {u16("v"), R"({"v":65536})", "invalid value: integer `65536`, expected u16", false},
      {opt(u32("v")), R"({})", "null", true},
      {opt(u32("v")), R"({"v":null})", "null", true},
      {opt(u32("v")), R"({"v":4294967295})", "4294967295", true},
      {opt(u32("v")), R"({"v":-1})", "invalid value: integer `-1`, expected u32", false},
      {opt(u64("v")), R"({"v":18446744073709551615})", "18446744073709551615", true},
      {opt(u64("v")), R"({"v":5.0})", "invalid type: floating point `5.0`, expected u64", false},
      {opt(size("v")), R"({"v":-1})", "invalid value: integer `-1`, expected usize", false},
      {opt(size("v")), R"({"v":"7"})", "invalid type: string \"7\", expected usize", false},
      {opt(f64("v")), R"({"v":2})", "2.0", true},
      {opt(f64("v")), R"({"v":-0.25})", "-0.25", true},
      {opt(f64("v")), R"({"v":null})", "null", true},
      {opt(f64("v")), R"({"v":"x"})", "invalid type: string \"x\", expected f64", false},
      {opt(text("v")), R"({"v":5})", "invalid type: integer `5`, expected a string", false},
      {text_map("v"), R"({"v":{"a":"b"}})", R"({"a":"b"})", true},
      {text_map("v"), R"({"v":{"a":"b","c":5}})", "invalid type: integer `5`, expected a string",
       false},
      {text_map("v"), R"({"v":[]})", "invalid type: sequence, expected a map", false},
      {text_map("v"), R"({"v":null})", "invalid type: null, expected a map", false},
      {text_bool_list("v"), R"({"v":[["a",true],["b",false]]})", R"([["a",true],["b",false]])",
       true},
      {text_bool_list("v"), R"({"v":{}})", "invalid type: map, expected a sequence", false},
      {text_bool_list("v"), R"({"v":["a"]})",
       "invalid type: string \"a\", expected an array of a string and a boolean", false},
      {text_bool_list("v"), R"({"v":[["a"]]})",
       "invalid length 1, expected an array of a string and a boolean", false},
      {text_bool_list("v"), R"({"v":[["a",1]]})", "invalid type: integer `1`, expected a boolean",
       false},
      {text_bool_list("v"), R"({"v":[[1,true]]})", "invalid type: integer `1`, expected a string",
       false},
      {any("v"), R"({"v":null})", "null", true},
      {any("v"), R"({"v":[1,"x"]})", R"([1,"x"])", true},
      {any("v"), R"({})", "command probe missing required key v", false},
      {skill_info("v"), R"({"v":{"slug":"s"}})", R"({"slug":"s"})", true},
      {skill_info("v"), R"({"v":"s"})", "invalid type: string \"s\", expected struct SkillInfo",
       false},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.payload);
    // A table takes one row per name and each case registers `probe`, so each case needs a fresh
    // harness.
    Harness h;
    ParamType t = c.spec.type;
    h.table.add(
        {"probe", Mode::Sync, {c.spec}, [t](const Args& a) -> Reply { return echo(a, t); }});
    Answers::One r = h.call("probe", c.payload);
    EXPECT_EQ(r.ok, c.ok);
    // Successful cases compare against the reply JSON itself, while refused ones have their bare
    // reason wrapped by failure() first.
    EXPECT_EQ(r.text, c.ok ? std::string(c.want) : failure("v", c.want));
  }
}

// Decoding follows the row, not the payload, and stops at the first parameter that fails. The
// first call has a bad toolId, no thresholdPercent and a bad enabled, yet only toolId is reported.
// Once toolId is valid, the threshold is named although enabled is still wrong.
TEST(Decode, FirstFailingParameterInRowOrderWins) {
  Harness h;
  bool ran = false;
  h.table.add({"probe",
               Mode::Sync,
               {text("toolId"), i32("thresholdPercent"), boolean("enabled"), db()},
               [&](const Args&) -> Reply {
                 ran = true;
                 return ojson();
               }});
  EXPECT_EQ(h.call("probe", R"({"toolId":1,"enabled":"no"})").text,
            failure("toolId", "invalid type: integer `1`, expected a string"));
  EXPECT_EQ(h.call("probe", R"({"toolId":"t","thresholdPercent":1.5,"enabled":"no"})").text,
            failure("thresholdPercent", "invalid type: floating point `1.5`, expected i32"));
  // The operation must not start unless the whole row has decoded, so neither refused call may set
  // this flag.
  EXPECT_FALSE(ran);
}

// A page path has one reader: a row that took it as plain text would skip the
// form every path check starts from.
TEST(Decode, APathArgumentIsReadOnlyAsAPath) {
  Harness h;
  h.table.add({"as_path", Mode::Sync, {file_path("p")}, [](const Args& a) -> Reply {
                 return ojson(a.path("p").native());
               }});
  h.table.add({"as_text", Mode::Sync, {file_path("p")}, [](const Args& a) -> Reply {
                 return ojson(a.text("p"));
               }});
  // Spaces and non-ASCII characters have to come through unchanged.
  EXPECT_EQ(h.call("as_path", R"({"p":"/tmp/a b/文件.md"})").text, R"("/tmp/a b/文件.md")");
  // Decoding succeeds here; the failure comes from the operation asking for text where a path was
  // decoded. That is why the message is searched for a phrase rather than compared with failure().
  Answers::One r = h.call("as_text", R"({"p":"/tmp/x"})");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.text.find("argument `p` was not decoded as text"), std::string::npos) << r.text;
}

TEST(Decode, PayloadsThatAreNotObjects) {
  Harness h;
  h.table.add({"probe", Mode::Sync, {opt(u32("limit")), text("toolId")}, [](const Args&) -> Reply {
                 return ojson("ran");
               }});
  h.table.add({"optional_only", Mode::Sync, {db(), opt(u32("limit"))}, [](const Args& a) -> Reply {
                 return a.opt_u32("limit") ? ojson("limit") : ojson("absent");
               }});
  h.table.add(
      {"no_params", Mode::Sync, {app()}, [](const Args&) -> Reply { return ojson("ran"); }});

  // JSON that is not an object is treated as having no keys at all. In `probe` the optional limit
  // passes as absent, which makes toolId the first parameter to fail, even for the payload
  // "toolId", whose text merely equals the key. The other two rows need nothing from the payload
  // and run.
  for (const char* payload : {"[1,2]", "null", "\"toolId\"", "7"}) {
    SCOPED_TRACE(payload);
    EXPECT_EQ(h.call("probe", payload).text,
              failure("toolId", "command probe missing required key toolId"));
    EXPECT_EQ(h.call("optional_only", payload).text, "\"absent\"");
    EXPECT_EQ(h.call("no_params", payload).text, "\"ran\"");
  }

  // A bytes payload is stricter than a non-object one: even an optional parameter is refused,
  // because no key can be looked up. Both rows report `limit`, since the db() placed before it in
  // `optional_only` is injected and never consults the payload.
  const std::string bytes_reason = "but the IPC call used a bytes payload";
  for (const char* cmd : {"probe", "optional_only"}) {
    Answers a;
    dispatch(cmd, Payload::from_bytes("\x01\x02"), h.ctx, a.channel());
    Answers::One r = a.only();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, dump_json(json("invalid args `limit` for command `" + std::string(cmd) +
                                     "`: command " + cmd + " expected a value for key limit " +
                                     bytes_reason)));
  }
  Answers a;
  // With only an injected parameter in the row, nothing reads the payload, so even bytes are
  // accepted.
  dispatch("no_params", Payload::from_bytes("x"), h.ctx, a.channel());
  EXPECT_EQ(a.only().text, "\"ran\"");
}

TEST(Decode, InjectedParametersIgnorePayloadKeys) {
  Harness h;
  // The payload uses the injected names as keys, with values that could not be decoded as such
  // objects. The operation must still receive the context's own pointers, and the unknown key
  // `extra` must not cause a refusal.
  h.table.add(
      {"probe", Mode::Sync, {db(), state(), app(), text("toolId")}, [&](const Args& a) -> Reply {
         return ojson{&a.db() == fake_db(), &a.state() == fake_state(), a.app_ptr() == h.app,
                      a.text("toolId")};
       }});
  EXPECT_EQ(h.call("probe", R"({"db":5,"state":"x","app":null,"toolId":"t","extra":[1]})").text,
            R"([true,true,true,"t"])");
}

TEST(Decode, MissingStateNamesParameterThenCommand) {
  Harness h;
  h.ctx.db = nullptr;
  h.ctx.state = nullptr;
  h.table.add({"get_setting", Mode::Sync, {text("key"), db()}, [](const Args&) -> Reply {
                 return ojson();
               }});
  // The injected parameter stands before the payload key in this row, the reverse of
  // `get_setting`. With an empty payload both are unavailable, and the missing state is the one
  // reported.
  h.table.add({"start_local_gateway",
               Mode::Sync,
               {state(), text("upstreamBaseUrl")},
               [](const Args&) -> Reply { return ojson(); }});

  // The key is present, so decoding gets past it and reaches the missing db.
  EXPECT_EQ(h.call("get_setting", R"({"key":"k"})").text,
            R"("state not managed: `db` for command `get_setting`")");
  // Decode order still decides: the sent key comes first in this row.
  EXPECT_EQ(
      h.call("get_setting", "{}").text,
      R"("invalid args `key` for command `get_setting`: command get_setting missing required key key")");
  EXPECT_EQ(h.call("start_local_gateway", "{}").text,
            R"("state not managed: `state` for command `start_local_gateway`")");
}

TEST(Dispatch, UnknownNamesAreRefusedExactly) {
  Harness h;
  // Every row of the program, but launch_tool's operation is a stand-in, so a
  // decoding fault here never starts a terminal. A table takes one row per
  // name, so the real row is left out rather than replaced.
  CommandTable all;
  register_all_commands(all);
  for (const CommandRow* row : all.rows())
    if (row->name != "launch_tool") h.table.add(*row);
  h.table.add(
      {"launch_tool", Mode::Sync, {text("toolId")}, [](const Args&) -> Reply { return ojson(); }});
  // Names are matched byte for byte: a capital letter, a trailing space or an empty name finds no
  // row, even though `launch_tool` is registered.
  for (const char* name : {"create_sandbox_session", "Launch_tool", "launch_tool ", ""}) {
    // Starts at the opposite of the expected result, so the check below passes only if dispatch()
    // really returned false.
    bool matched = true;
    Answers::One r = h.call(name, "{}", &matched);
    EXPECT_FALSE(matched);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, dump_json(json("Command " + std::string(name) + " not found")));
  }
  bool matched = false;
  EXPECT_EQ(
      h.call("launch_tool", "{}", &matched).text,
      R"("invalid args `toolId` for command `launch_tool`: command launch_tool missing required key toolId")");
  // The return value tells whether the name was found, not whether the call succeeded: this one
  // matched and was still refused for its missing argument.
  EXPECT_TRUE(matched);
}

TEST(Dispatch, AppVersion) {
  Harness h;
  register_all_commands(h.table);
  // The command takes nothing from the payload, so an array is accepted and a `version` key has no
  // influence on the answer. The expected version is a literal and has to change together with the
  // one the command reports.
  for (const char* payload : {"{}", "[]", R"({"version":"9"})"}) {
    Answers::One r = h.call("get_app_version", payload);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.text, "\"0.1.2\"");
  }
}

TEST(Dispatch, FailuresTravelAsTheOperationsTextOnce) {
  Harness h;
  // A returned Err and a thrown std::exception must look alike to the caller: the message alone,
  // encoded once as a JSON string, with no prefix and no second layer of quotes.
  h.table.add(
      {"fails", Mode::Sync, {}, [](const Args&) -> Reply { return Err("写入配置失败: x"); }});
  h.table.add({"throws", Mode::Sync, {}, [](const Args&) -> Reply {
                 throw std::runtime_error("磁盘已满");
               }});
  // An int carries no message, so the reply is only required to name the command.
  h.table.add({"throws_odd", Mode::Sync, {}, [](const Args&) -> Reply { throw 42; }});
  h.table.add({"bad_utf8", Mode::Sync, {}, [](const Args&) -> Reply {
                 // The literal is split because `b` is a hex digit and would otherwise be read as
                 // part of the \xff escape. The byte 0xFF cannot occur in UTF-8, so the reply has
                 // to hold the replacement character U+FFFD, bytes EF BF BD, in its place.
                 return Err(
                     "a\xff"
                     "b");
               }});
  // Declared as text but read as i32: the mismatch has to become a failed reply that names the
  // parameter.
  h.table.add({"wrong_accessor", Mode::Sync, {text("toolId")}, [](const Args& a) -> Reply {
                 return ojson(a.i32("toolId"));
               }});

  Answers::One r = h.call("fails", "{}");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "\"写入配置失败: x\"");
  EXPECT_EQ(h.call("throws", "{}").text, "\"磁盘已满\"");
  r = h.call("throws_odd", "{}");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.text.find("throws_odd"), std::string::npos);
  EXPECT_EQ(h.call("bad_utf8", "{}").text,
            "\"a\xEF\xBF\xBD"
            "b\"");
  r = h.call("wrong_accessor", R"({"toolId":"t"})");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.text.find("toolId"), std::string::npos);
}

TEST(ReplyChannelTest, AnswersExactlyOnce) {
  {
    // Copies of a channel share one answered state. The first call settles it, so both the late
    // failure through the copy and the second success through the original are dropped, and the
    // copy reports itself as answered.
    Answers a;
    {
      ReplyChannel c = a.channel();
      ReplyChannel copy = c;
      // The keys are deliberately out of alphabetical order: the reply must keep b before a, which
      // a sorting JSON type would not.
      c.ok(ojson{{"b", 1}, {"a", 2}});
      copy.fail("late");
      c.ok("again");
      EXPECT_TRUE(copy.answered());
    }
    EXPECT_EQ(a.only().text, R"({"b":1,"a":2})");
  }
  {
    // The last copy going away unanswered settles the call as a failure.
    Answers a;
    {
      ReplyChannel c = a.channel();
      ReplyChannel copy = c;
      { ReplyChannel dropped = std::move(c); }
      // One holder is already gone, but `copy` still exists, so nothing may be sent yet. The
      // failure comes only when the enclosing scope ends.
      EXPECT_EQ(a.count(), 0u);
    }
    Answers::One r = a.only();
    EXPECT_FALSE(r.ok);
    // The wording of this failure is left open; it only has to be a JSON string like other
    // failures.
    EXPECT_TRUE(json::parse(r.text).is_string());
  }
}

TEST(Dispatch, SyncIsAnsweredInsideDispatchOnTheCallersThread) {
  Harness h;
  int executor_calls = 0;
  // This executor runs its task at once, so a synchronous call routed through it would still be
  // answered in time on the same thread. Only the counter can tell the difference.
  h.ctx.executor = [&](std::function<void()> f) {
    ++executor_calls;
    f();
  };
  h.table.add({"probe", Mode::Sync, {}, [](const Args&) -> Reply { return ojson(true); }});
  Answers a;
  EXPECT_TRUE(dispatch("probe", Payload::from_json(json::object()), h.ctx, a.channel()));
  EXPECT_EQ(a.count(), 1u);
  EXPECT_EQ(a.only().thread, std::this_thread::get_id());
  EXPECT_EQ(executor_calls, 0);
}

TEST(Dispatch, AsyncAndSpawnDecodeAndRunInsideTheTask) {
  Harness h;
  std::vector<std::function<void()>> queued;
  // Tasks are stored and run later by the test, which makes visible what dispatch() does itself
  // and what it leaves to the task.
  h.ctx.executor = [&](std::function<void()> f) { queued.push_back(std::move(f)); };
  int runs = 0;
  h.table.add({"later", Mode::Async, {text("toolId")}, [&](const Args& a) -> Reply {
                 ++runs;
                 return ojson(a.text("toolId"));
               }});
  h.table.add({"spawned", Mode::Spawn, {}, [&](const Args&) -> Reply {
                 ++runs;
                 return ojson("spawned");
               }});

  Answers bad, good, spawned;
  {
    // The caller's context goes away before the tasks run.
    DispatchContext ctx = h.ctx;
    // Returns true although toolId is missing: the name was found, and the arguments are not
    // decoded until the task runs.
    EXPECT_TRUE(dispatch("later", Payload::from_json(json::object()), ctx, bad.channel()));
    EXPECT_TRUE(dispatch("later", Payload::from_json({{"toolId", "t"}}), ctx, good.channel()));
    EXPECT_TRUE(dispatch("spawned", Payload::from_json(json::object()), ctx, spawned.channel()));
  }
  EXPECT_EQ(bad.count() + good.count() + spawned.count(), 0u);
  ASSERT_EQ(queued.size(), 3u);
  // The local ctx is gone by now, so each task must own what it needs from it; the table it
  // pointed to lives on in h. With no blocking executor set, the operation runs within this same
  // task.
  for (auto& f : queued) f();
  EXPECT_EQ(
      bad.only().text,
      R"("invalid args `toolId` for command `later`: command later missing required key toolId")");
  EXPECT_EQ(good.only().text, "\"t\"");
  EXPECT_EQ(spawned.only().text, "\"spawned\"");
  // Three tasks ran but only two operations did, because the call without toolId was refused
  // before its operation.
  EXPECT_EQ(runs, 2);
}

TEST(Dispatch, AsyncOperationsHopToTheBlockingExecutorAfterDecoding) {
  Harness h;
  std::vector<std::function<void()>> workers, blocking;
  // Two separate queues show on which side of the hop each step happens: decoding belongs to the
  // worker, the operation to the blocking queue.
  h.ctx.executor = [&](std::function<void()> f) { workers.push_back(std::move(f)); };
  h.ctx.blocking = [&](std::function<void()> f) { blocking.push_back(std::move(f)); };
  h.table.add({"later", Mode::Async, {text("toolId")}, [](const Args& a) -> Reply {
                 return ojson(a.text("toolId"));
               }});
  h.table.add({"now", Mode::Sync, {}, [](const Args&) -> Reply { return ojson(1); }});

  Answers refused, ran, sync;
  dispatch("later", Payload::from_json(json::object()), h.ctx, refused.channel());
  dispatch("later", Payload::from_json({{"toolId", "t"}}), h.ctx, ran.channel());
  dispatch("now", Payload::from_json(json::object()), h.ctx, sync.channel());
  // Already answered before either queue has been run, so the synchronous row used neither.
  EXPECT_EQ(sync.only().text, "1");
  ASSERT_EQ(workers.size(), 2u);
  for (auto& f : workers) f();
  // A refused call is answered from the worker; only a decoded one moves on.
  EXPECT_EQ(refused.count(), 1u);
  EXPECT_EQ(ran.count(), 0u);
  ASSERT_EQ(blocking.size(), 1u);
  blocking.front()();
  EXPECT_EQ(ran.only().text, "\"t\"");
}

TEST(Dispatch, AsyncDroppedOrRefusedByTheExecutorStillAnswers) {
  Harness h;
  h.table.add({"later", Mode::Async, {}, [](const Args&) -> Reply { return ojson(1); }});
  Answers dropped, refused;
  // Destroys the task without running it. The channel held by the task goes with it, and losing
  // its last copy is what settles the call as a failure.
  h.ctx.executor = [](std::function<void()>) {};
  dispatch("later", Payload::from_json(json::object()), h.ctx, dropped.channel());
  EXPECT_FALSE(dropped.only().ok);
  // An exception from the executor itself must not escape dispatch(); its message becomes the
  // reply.
  h.ctx.executor = [](std::function<void()>) { throw std::runtime_error("pool stopped"); };
  dispatch("later", Payload::from_json(json::object()), h.ctx, refused.channel());
  EXPECT_EQ(refused.only().text, "\"pool stopped\"");
}

TEST(Dispatch, OrderedRowsRunTheCallsOfOneValueInArrivalOrder) {
  Harness h;
  std::vector<std::function<void()>> workers, blocking;
  h.ctx.executor = [&](std::function<void()> f) { workers.push_back(std::move(f)); };
  h.ctx.blocking = [&](std::function<void()> f) { blocking.push_back(std::move(f)); };
  std::vector<std::string> ran;
  // The last element of the row names the parameter whose value groups the calls: calls with an
  // equal sessionId run in order, while different values stay independent.
  h.table.add({"key",
               Mode::Async,
               {text("sessionId"), text("data")},
               [&](const Args& a) -> Reply {
                 ran.push_back(a.text("sessionId") + a.text("data"));
                 return ojson(nullptr);
               },
               "sessionId"});
  Answers a1, b1, a2, a3, unkeyed;
  // Uses h.ctx as it is at the time of each call, so replacing the blocking executor further down
  // affects the calls sent after it.
  auto send = [&](json payload, Answers& out) {
    dispatch("key", Payload::from_json(std::move(payload)), h.ctx, out.channel());
  };
  send({{"sessionId", "a"}, {"data", "1"}}, a1);
  send({{"sessionId", "b"}, {"data", "1"}}, b1);
  send({{"sessionId", "a"}, {"data", "2"}}, a2);
  send({{"sessionId", "a"}, {"data", "3"}}, a3);
  send({{"data", "x"}}, unkeyed);
  // One drainer per value, straight on the blocking pool; a call without the
  // value takes the usual road and is refused there.
  ASSERT_EQ(blocking.size(), 2u);
  ASSERT_EQ(workers.size(), 1u);
  workers.front()();
  EXPECT_FALSE(unkeyed.only().ok);
  // One task works through all three calls for `a`, including the two that arrived after it was
  // queued. The call for `b`, sent between a1 and a2, is absent because it has its own task.
  blocking.front()();
  EXPECT_EQ(ran, (std::vector<std::string>{"a1", "a2", "a3"}));
  EXPECT_EQ(a3.only().text, "null");
  blocking.back()();
  EXPECT_EQ(b1.only().text, "null");

  // A pool that refuses or drops the drainer fails the call and leaves no
  // queue behind.
  h.ctx.blocking = [](std::function<void()>) { throw std::runtime_error("pool stopped"); };
  Answers refused, dropped, later;
  send({{"sessionId", "a"}, {"data", "4"}}, refused);
  EXPECT_EQ(refused.only().text, "\"pool stopped\"");
  h.ctx.blocking = [](std::function<void()>) {};
  send({{"sessionId", "a"}, {"data", "4"}}, dropped);
  EXPECT_FALSE(dropped.only().ok);
  // Runs the drainer inline. Had the failed calls left a queue for `a` behind, this call would
  // join it and wait for a drainer that never comes, so its immediate answer proves the queue was
  // removed.
  h.ctx.blocking = [](std::function<void()> f) { f(); };
  send({{"sessionId", "a"}, {"data", "5"}}, later);
  EXPECT_EQ(later.only().text, "null");
  EXPECT_EQ(ran.back(), "a5");
}

TEST(Dispatch, AsyncRunsOnTheWorkerPools) {
  Harness h;
  // The real pools replace the hand-run queues here, so the answer arrives on another thread and
  // the test has to wait for it before reading.
  h.ctx.executor = [](std::function<void()> f) { post_async(std::move(f)); };
  h.ctx.blocking = [](std::function<void()> f) { post_blocking(std::move(f)); };
  h.table.add({"probe", Mode::Async, {u16("port")}, [](const Args& a) -> Reply {
                 return ojson("http://127.0.0.1:" + std::to_string(a.u16("port")));
               }});
  Answers a;
  EXPECT_TRUE(dispatch("probe", Payload::from_json({{"port", 7899}}), h.ctx, a.channel()));
  ASSERT_TRUE(a.wait());
  Answers::One r = a.only();
  EXPECT_EQ(r.text, "\"http://127.0.0.1:7899\"");
  // The reply is sent from where the operation ran, which must not be the thread that called
  // dispatch().
  EXPECT_NE(r.thread, std::this_thread::get_id());
}

TEST(Dispatch, FoundTextsForFloatsNeverUseExponents) {
  // Floats are written out in full: 1e20 becomes a 1 with twenty zeros and keeps `.0` to show it
  // is not an integer, and 1e-7 becomes 0.0000001.
  EXPECT_EQ(describe_found(json(1e20)), "floating point `100000000000000000000.0`");
  EXPECT_EQ(describe_found(json(1e-7)), "floating point `0.0000001`");
  EXPECT_EQ(describe_found(json(-0.5)), "floating point `-0.5`");
  EXPECT_EQ(describe_found(json("\x01")), "string \"\\u{1}\"");
}

}  // namespace
}  // namespace tarnwick
