// Model lists against a loopback stand-in: the request as sent, every failure
// text through a real exchange, the strict reader, the detailed reading and the
// all-providers fan-out.
#include "provider_api/models.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "common/http.h"
#include "db/database.h"
#include "db/providers.h"
#include "support/http_standin.h"
#include "support/provider_rows.h"
#include "support/sandbox.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using test::HttpStandIn;
using test::RecordedRequest;
using test::StandInReply;

// The limit of the cases whose stand-in never answers; every other case gets
// one that no loaded machine reaches on loopback.
constexpr auto kShort = 400ms;
constexpr auto kLimit = 10s;

// Comparing the dumped text makes key order part of the check, which comparing parsed objects
// might not do.
std::string dump(const ojson& j) { return j.dump(); }

// Lets whole model lists be compared as one string, so order, duplicates and null fields all
// count, and a failure prints both lists in full.
ojson model_list_json(const std::vector<ModelInfo>& v) {
  ojson a = ojson::array();
  for (const auto& m : v) a.push_back(to_json(m));
  return a;
}

TEST(ModelsUrl, StripsEveryTrailingSlashAndChangesNothingElse) {
  // The rule is purely textual. "///" shrinks to nothing and gives "/models", a base already
  // ending in "models" gets a second one, and spaces, letter case and a query string pass through
  // untouched.
  const std::pair<std::string, std::string> cases[] = {
      {"http://h/v1", "http://h/v1/models"},
      {"http://h/v1/", "http://h/v1/models"},
      {"http://h/v1///", "http://h/v1/models"},
      {"", "/models"},
      {"///", "/models"},
      {"http://h/v1?x=1", "http://h/v1?x=1/models"},
      {"http://h/models/", "http://h/models/models"},
      {" HTTP://h/v1 ", " HTTP://h/v1 /models"},
  };
  for (const auto& [base, want] : cases) EXPECT_EQ(models_url(base), want) << base;
}

TEST(ModelInfoJson, WritesAllSixKeysInOrder) {
  // Absent values are written as null and empty lists as [], so a reader finds the same keys for
  // each model.
  EXPECT_EQ(dump(to_json(ModelInfo{"a", std::nullopt, std::nullopt, std::nullopt, {}, {}})),
            R"({"id":"a","name":null,"function_calling":null,"context_window":null,)"
            R"("input_modalities":[],"output_modalities":[]})");
  // 18446744073709551615 is 2^64-1, the largest unsigned 64-bit value. A detour through a signed
  // integer or a double would change its digits. A false flag must also stay distinct from null.
  EXPECT_EQ(
      dump(to_json(ModelInfo{"b", "B", false, 18446744073709551615ull, {"text"}, {"image"}})),
      R"({"id":"b","name":"B","function_calling":false,"context_window":18446744073709551615,)"
      R"("input_modalities":["text"],"output_modalities":["image"]})");
}

TEST(ProviderModelsResultJson, WritesAllFiveKeysWhateverTheOutcome) {
  // Only the id of the model is given; the remaining members take their defaults, which is why the
  // expected text can reuse to_json for the same value.
  ProviderModelsResult ok{"p", "P", true, std::nullopt, {ModelInfo{"m"}}};
  ProviderModelsResult bad{"q", "Q", false, std::string("网络请求失败: x"), {}};
  EXPECT_EQ(dump(to_json(ok)),
            R"({"provider_id":"p","provider_name":"P","success":true,"error":null,"models":[)" +
                dump(to_json(ModelInfo{"m"})) + "]}");
  EXPECT_EQ(
      dump(to_json(bad)),
      R"({"provider_id":"q","provider_name":"Q","success":false,"error":"网络请求失败: x","models":[]})");
}

// ---- strict reader ----

struct ReadCase {
  // Printed with each failed check, since the cases share one loop and the line number alone would
  // not tell them apart.
  const char* what;
  std::string body;
  // Expected ids ("" entry list when empty) per form; nullopt: the read fails.
  std::optional<std::vector<ModelEntry>> id_and_name;
  // Names are not read in this form, so the expected entries hold nullopt even where the body has
  // a name.
  std::optional<std::vector<ModelEntry>> id_only;
};

TEST(ReadModelsResponse, AcceptsOnlyTheExpectedShape) {
  using V = std::vector<ModelEntry>;
  // Keeps a failed read apart from V{}, which is a successful read of an empty list.
  const std::nullopt_t fail = std::nullopt;
  // Repeated keys are refused at the top level and inside an entry, even when the key is otherwise
  // ignored, as with "object", or with "name" in the id-only form. Deeper inside an ignored member
  // they are let through. A name of the wrong type fails only the form that reads names:
  // {"id":"a","name":5} is refused by the first and gives "a" in the second.
  const ReadCase cases[] = {
      {"other keys ignored",
       R"({"object":"list","data":[{"id":"a","object":"model"},{"id":"b","name":"B"}]})",
       V{{"a", std::nullopt}, {"b", "B"}}, V{{"a", std::nullopt}, {"b", std::nullopt}}},
      {"null name", R"({"data":[{"id":"a","name":null}]})", V{{"a", std::nullopt}},
       V{{"a", std::nullopt}}},
      {"empty data", R"({"data":[]})", V{}, V{}},
      {"white space around", " \t\r\n{\"data\":[]}\n  ", V{}, V{}},
      {"name of another type", R"({"data":[{"id":"a","name":5}]})", fail, V{{"a", std::nullopt}}},
      {"no data", R"({"object":"list"})", fail, fail},
      {"data null", R"({"data":null})", fail, fail},
      {"data an object", R"({"data":{"id":"a"}})", fail, fail},
      {"entry not an object", R"({"data":["a"]})", fail, fail},
      {"id a number", R"({"data":[{"id":5}]})", fail, fail},
      {"id null", R"({"data":[{"id":null}]})", fail, fail},
      {"id missing", R"({"data":[{"name":"x"}]})", fail, fail},
      {"top level an array", R"([{"id":"a"}])", fail, fail},
      {"empty body", "", fail, fail},
      {"trailing garbage", R"({"data":[]} x)", fail, fail},
      {"a second value", R"({"data":[]}{})", fail, fail},
      {"byte-order mark", "\xEF\xBB\xBF{\"data\":[]}", fail, fail},
      {"invalid UTF-8 in a string", "{\"data\":[{\"id\":\"a\xFF\"}]}", fail, fail},
      {"repeated data", R"({"data":[],"data":[{"id":"a"}]})", fail, fail},
      {"repeated ignored top key", R"({"object":"a","object":"b","data":[]})", fail, fail},
      {"repeated id", R"({"data":[{"id":"a","id":"b"}]})", fail, fail},
      {"repeated name", R"({"data":[{"id":"a","name":"x","name":null}]})", fail, fail},
      {"repeat inside an ignored member",
       R"({"meta":{"k":1,"k":2},"data":[{"id":"a","x":{"k":1,"k":2}}]})", V{{"a", std::nullopt}},
       V{{"a", std::nullopt}}},
      {"nested array named data is not read", R"({"x":{"data":[{"id":"a","id":"b"}]},"data":[]})",
       V{}, V{}},
  };
  for (const auto& c : cases) {
    // Each body goes through both forms, because the strictness about names is the only place
    // where they may differ.
    for (ModelsForm form : {ModelsForm::IdAndName, ModelsForm::IdOnly}) {
      const auto& want = form == ModelsForm::IdAndName ? c.id_and_name : c.id_only;
      auto r = read_models_response(c.body, form);
      const char* fname = form == ModelsForm::IdAndName ? "id+name" : "id";
      if (!want) {
        ASSERT_FALSE(r.ok()) << c.what << " / " << fname;
        // One text covers malformed JSON and a wrong shape alike, so the caller cannot tell which
        // of the two it was.
        EXPECT_EQ(r.error(), "error decoding response body") << c.what;
      } else {
        ASSERT_TRUE(r.ok()) << c.what << " / " << fname;
        EXPECT_EQ(r->data, *want) << c.what << " / " << fname;
      }
    }
  }
}

// ---- the exchange ----

struct ExchangeCase {
  const char* what;
  StandInReply reply;
  // The two callers word the same failure differently: this one shows only the body text after its
  // prefix, while the other adds the status code and reason phrase.
  std::string single_error;  // get_models_reply
  std::string all_error;     // request_provider_models
};

// The body would be accepted if it ever came, so the failure can only be the time limit.
StandInReply stalled_head() {
  StandInReply r = StandInReply::json(200, R"({"data":[]})");
  r.stall_before_head = StandInReply::kNever;
  return r;
}

// The head and the first nine bytes arrive, then nothing more. The limit therefore expires while
// the body is being read, which is reported as a body error and not as a failure to send.
StandInReply stalled_body(int status) {
  StandInReply r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}, {"Content-Length", "40"}};
  r.body_pieces = {{R"({"data":[)", 0ms}, {"]}", StandInReply::kNever}};
  return r;
}

// A hundred bytes are announced and four are sent before the connection closes. The reader must
// notice the missing rest by length instead of parsing what it has.
StandInReply cut_body(int status) {
  StandInReply r;
  r.status = status;
  r.headers = {{"Content-Length", "100"}};
  r.body_pieces = {{"{\"da", 0ms}};
  r.close_mid_body = true;
  return r;
}

TEST(ModelsExchange, EveryFailureTextThroughARealExchange) {
  HttpStandIn server;
  // The full address, as request_provider_models takes it; get_models_reply is handed the base and
  // appends the path itself.
  const std::string url = server.base_url() + "/v1/models";
  const std::string sending = "error sending request for url (" + url + ")";
  const std::string err401 = R"({"error":{"message":"Invalid API key","type":"auth"}})";
  // Past every cap: an error text keeps its first KiBs, a list is refused.
  const std::string huge_error(kErrorBodyTextBytes * 64, 'e');
  const std::string shown_error = huge_error.substr(0, kErrorBodyTextBytes) + "…";
  // Grown entry by entry until it is over the cap, then closed properly. Its JSON is valid, so its
  // size is the only ground for refusing it.
  std::string huge_list = R"({"data":[)";
  while (huge_list.size() <= kModelsReplyMaxBytes) huge_list += R"({"id":"model-0000000"},)";
  huge_list += R"({"id":"last"}]})";
  // Each row pairs a reply with the texts of both callers. They part most on the 502 cut short:
  // one falls back to "Unknown error", the other leaves nothing after the status. Bad UTF-8 is
  // replaced in an error text but refused in a success body: "a\xFFb\xE2\x82" shows one U+FFFD for
  // the stray byte and one for the unfinished sequence.
  const ExchangeCase cases[] = {
      {"an error reply past its cap", StandInReply::text(400, huge_error),
       "API 返回错误: " + shown_error, "API 400 Bad Request: " + shown_error},
      {"a list past its cap", StandInReply::json(200, huge_list), "解析失败: 响应过大 (超过 8 MiB)",
       "解析失败: 响应过大 (超过 8 MiB)"},
      {"401 with a JSON body", StandInReply::json(401, err401), "API 返回错误: " + err401,
       "API 401 Unauthorized: " + err401},
      {"unregistered status", StandInReply::text(599, "busy"), "API 返回错误: busy",
       "API 599 <unknown status code>: busy"},
      {"invalid UTF-8 error body",
       StandInReply::text(500,
                          "a\xFF"
                          "b\xE2\x82"),
       "API 返回错误: a\uFFFDb\uFFFD", "API 500 Internal Server Error: a\uFFFDb\uFFFD"},
      {"error body cut short", cut_body(502), "API 返回错误: Unknown error",
       "API 502 Bad Gateway: "},
      {"204 without a body", StandInReply::text(204, ""), "解析失败: error decoding response body",
       "解析失败: error decoding response body"},
      {"repeated data", StandInReply::json(200, R"({"data":[],"data":[{"id":"x"}]})"),
       "解析失败: error decoding response body", "解析失败: error decoding response body"},
      {"trailing garbage", StandInReply::json(200, R"({"data":[]}])"),
       "解析失败: error decoding response body", "解析失败: error decoding response body"},
      {"invalid UTF-8 success body", StandInReply::text(200, "{\"data\":[{\"id\":\"\xC0\xAF\"}]}"),
       "解析失败: error decoding response body", "解析失败: error decoding response body"},
      {"stall before the head", stalled_head(), "请求失败: " + sending, "网络请求失败: " + sending},
      {"stall mid-body", stalled_body(200), "解析失败: request or response body error",
       "解析失败: request or response body error"},
      {"success body cut short", cut_body(200), "解析失败: request or response body error",
       "解析失败: request or response body error"},
  };
  for (const auto& c : cases) {
    server.set_handler([&](const RecordedRequest&) { return c.reply; });
    // The short limit is only for a head that never comes. The mid-body stall must receive its
    // head first, so it gets the longer limit; with the short one, a slow machine could report a
    // sending error instead of a body error.
    const auto limit = c.reply.stall_before_head == StandInReply::kNever
                           ? kShort
                           : StandInReply::kHeadArrivesWithin;
    // Passes the base with a trailing slash, while the second call below gets the finished
    // address. The target check after the loop shows that both reach the same path.
    auto single =
        get_models_reply(server.base_url() + "/v1/", "sk-secret", ModelsForm::IdAndName, limit);
    ASSERT_FALSE(single.ok()) << c.what;
    EXPECT_EQ(single.error(), c.single_error) << c.what;
    auto all = request_provider_models(url, "sk-secret", "p", "P", limit);
    EXPECT_FALSE(all.success) << c.what;
    EXPECT_EQ(all.error, c.all_error) << c.what;
    // A failure must not carry models along, not even from a list that was partly received.
    EXPECT_TRUE(all.models.empty()) << c.what;
    EXPECT_EQ(all.provider_id, "p");
    EXPECT_EQ(all.provider_name, "P");
  }
  // Looks at the requests of all cases together, as the request must not depend on how the reply
  // turns out. A GET without a body has no Content-Type to declare.
  for (const auto& r : server.requests()) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, "/v1/models");
    EXPECT_EQ(r.header("Authorization"), "Bearer sk-secret");
    EXPECT_FALSE(r.header("Content-Type"));
  }
}

TEST(ModelsExchange, SuccessKeepsReplyOrderInBothForms) {
  HttpStandIn server;
  // The ids are unsorted and "z" comes twice with different names, so sorting, removing duplicates
  // or merging names would all show up.
  server.set_handler([](const RecordedRequest&) {
    return StandInReply::json(
        200, R"({"object":"list","data":[{"id":"z","name":"Zed"},{"id":"a"},{"id":"z"}]})");
  });
  auto single = get_models_reply(server.base_url(), "k", ModelsForm::IdAndName, kLimit);
  ASSERT_TRUE(single.ok()) << single.error();
  EXPECT_EQ(single->data,
            (std::vector<ModelEntry>{{"z", "Zed"}, {"a", std::nullopt}, {"z", std::nullopt}}));
  // The fan-out's request function must give the same three entries in the same order, here as
  // ModelInfo values with the capability fields unset.
  auto all = request_provider_models(models_url(server.base_url()), "k", "p", "P", kLimit);
  ASSERT_TRUE(all.success);
  EXPECT_EQ(all.error, std::nullopt);
  EXPECT_EQ(dump(model_list_json(all.models)),
            dump(model_list_json({ModelInfo{"z", "Zed"}, ModelInfo{"a"}, ModelInfo{"z"}})));
}

TEST(ModelsExchange, NothingIsSentForABadUrlOrKey) {
  HttpStandIn server;
  struct Case {
    // The first base turns into "/models", which has no scheme. The two keys contain line-break
    // characters, which a header value may not hold; the lone "\r" shows that a carriage return is
    // enough.
    std::string base, key;
  } cases[] = {
      {"", "k"},
      {server.base_url(), "sk-1\nX-Injected: 1"},
      {server.base_url(), "sk-1\r"},
      {"file:///etc", "k"},
      {"127.0.0.1:" + std::to_string(server.port()), "k"},  // no scheme guessing
  };
  for (const auto& c : cases) {
    // Both callers are tried because each builds its own failure text: the inner "builder error"
    // is the same and only the prefix differs.
    auto single = get_models_reply(c.base, c.key, ModelsForm::IdAndName, kLimit);
    ASSERT_FALSE(single.ok()) << c.base;
    EXPECT_EQ(single.error(), "请求失败: builder error") << c.base;
    auto all = request_provider_models(models_url(c.base), c.key, "p", "P", kLimit);
    EXPECT_EQ(all.error, "网络请求失败: builder error") << c.base;
  }
  EXPECT_EQ(server.connection_count(), 0u);
}

TEST(ModelsExchange, ConnectionFailuresNameTheUrlWithoutCredentials) {
  HttpStandIn plain;
  // Nothing listens on this port, so connecting fails by itself and those cases need not wait for
  // the limit.
  const std::string closed = "127.0.0.1:" + std::to_string(test::unused_loopback_port());
  // The pair holds the base as given and the address as the error shows it. In the last one
  // user:hunter2 is replaced by ***, so the message still names host and port but not the login.
  const std::pair<std::string, std::string> cases[] = {
      {"http://" + closed + "/v1", "http://" + closed + "/v1/models"},
      {"https://127.0.0.1:" + std::to_string(plain.port()),
       "https://127.0.0.1:" + std::to_string(plain.port()) + "/models"},
      {"http://user:hunter2@" + closed, "http://***@" + closed + "/models"},
  };
  // The stand-in waits for a head that the TLS greeting never completes: that
  // case ends with the limit.
  for (const auto& [base, shown] : cases) {
    auto r = get_models_reply(base, "sk-secret", ModelsForm::IdOnly, kShort);
    ASSERT_FALSE(r.ok()) << base;
    EXPECT_EQ(r.error(), "请求失败: error sending request for url (" + shown + ")");
    // Searched for on their own as well, so that a later change to the expected texts above cannot
    // let a password or key into an error message unnoticed.
    EXPECT_EQ(r.error().find("hunter2"), std::string::npos);
    EXPECT_EQ(r.error().find("sk-secret"), std::string::npos);
  }
}

TEST(ModelsExchange, RedirectToAnotherPortDropsTheKey) {
  // Declared before the origin and so destroyed after it, which keeps it alive for as long as the
  // origin's handler may ask for its address.
  HttpStandIn target;
  target.set_handler(
      [](const RecordedRequest&) { return StandInReply::json(200, R"({"data":[{"id":"m"}]})"); });
  HttpStandIn origin;
  origin.set_handler([&](const RecordedRequest&) {
    return StandInReply::redirect(302, target.base_url() + "/elsewhere/models");
  });
  // The caller sees only the final answer: the redirect is followed inside the call and the list
  // comes from the second server.
  auto r = get_models_reply(origin.base_url(), "sk-secret", ModelsForm::IdOnly, kLimit);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->data, (std::vector<ModelEntry>{{"m", std::nullopt}}));
  ASSERT_EQ(origin.request_count(), 1u);
  // The first hop must carry the key; otherwise its absence on the second would prove nothing.
  EXPECT_EQ(origin.requests()[0].header("Authorization"), "Bearer sk-secret");
  ASSERT_EQ(target.request_count(), 1u);
  EXPECT_EQ(target.requests()[0].target, "/elsewhere/models");
  // Both servers are on the same host, so a different port alone is enough for the key to be held
  // back.
  EXPECT_FALSE(target.requests()[0].header("Authorization"));
}

// ---- the detailed reading ----

TEST(FunctionCallingGuess, FirstMatchingRuleOnTheLowerCasedId) {
  // There are three answers, nullopt meaning that no rule matched. Rules look for pieces of the
  // id, not whole words: "model-prompt-v1" counts because it contains "-pro". The rules for true
  // come before those for false wherever the pieces stand, so both "a-mini-pro" and
  // "model-pro-mini" give true. "gpt4o" and "seed-1-6" come close to matching and stay undecided.
  const std::pair<const char*, std::optional<bool>> cases[] = {
      {"qwen-max", true},         {"Qwen-MAX", true},
      {"glm-4-plus", true},       {"x-pro", true},
      {"model-prompt-v1", true},  {"doubao-seed-1.6-flash", true},
      {"seed-2-1-chat", true},    {"gpt-4o-mini", false},
      {"ernie-lite", false},      {"flash-lite-pro", true},
      {"a-mini-pro", true},       {"model-pro-mini", true},
      {"gpt4o", std::nullopt},    {"deepseek-chat", std::nullopt},
      {"seed-1-6", std::nullopt}, {"-PRO\xC4\xB0", true},  // İ lower-cases to two code points
      {"", std::nullopt},
  };
  for (const auto& [id, want] : cases) EXPECT_EQ(guess_function_calling(id), want) << id;
}

TEST(DetailedModels, ReadsCapabilitiesByTheirPathsAndSkipsUnusableEntries) {
  // Fourteen entries go in and ten come out: those with an empty, numeric or missing id and the
  // bare string are dropped. In the others a bad field costs only that field. The modalities of
  // "b" keep "text" and "image" out of four elements, and its output list is empty because a lone
  // string is not an array.
  const json reply = json::parse(R"({"data":[
    {"id":"a-pro","features":{"tools":{"function_calling":false}}},
    {"id":"b","name":"","token_limits":{"context_window":128000},
     "modalities":{"input_modalities":["text",5,"image",null],"output_modalities":"text"}},
    {"id":""},
    {"id":7,"name":"number id"},
    {"name":"no id"},
    "not an object",
    {"id":"c-mini","name":5,"token_limits":{"context_window":"128000"}},
    {"id":"d","token_limits":{"context_window":128000.5},"features":{"tools":{"function_calling":"yes"}}},
    {"id":"e","token_limits":{"context_window":-1},"features":{"tools":true}},
    {"id":"f","token_limits":{"context_window":128000.0}},
    {"id":"g","token_limits":{"context_window":1e5}},
    {"id":"h","token_limits":{"context_window":18446744073709551616}},
    {"id":"i","token_limits":[128000],"modalities":{"input_modalities":{}},"features":{"tools":{"function_calling":true}}},
    {"id":"j","token_limits":{"context_window":18446744073709551615}}
  ]})");
  auto N = std::nullopt;
  // A boolean in the reply beats the guess: "a-pro" is false although its id suggests true, while
  // "c-mini" has none and is guessed. "d" says "yes", which is no boolean, so the guess applies
  // and finds nothing. A context window must be an unsigned integer: 128000.0 and 1e5 are read as
  // floating point and dropped, 2^64 in "h" no longer fits, and 2^64-1 in "j" just does.
  const std::vector<ModelInfo> want = {
      {"a-pro", N, false, N, {}, {}},  {"b", "", N, 128000, {"text", "image"}, {}},
      {"c-mini", N, false, N, {}, {}}, {"d", N, N, N, {}, {}},
      {"e", N, N, N, {}, {}},          {"f", N, N, N, {}, {}},
      {"g", N, N, N, {}, {}},          {"h", N, N, N, {}, {}},
      {"i", N, true, N, {}, {}},       {"j", N, N, 18446744073709551615ull, {}, {}},
  };
  EXPECT_EQ(dump(model_list_json(detailed_models_from_reply(reply))), dump(model_list_json(want)));
}

TEST(DetailedModels, AReplyWithoutADataArrayIsAnEmptyList) {
  // The lenient counterpart of the strict reader: any valid JSON without a data array gives an
  // empty list and not an error, even when the top level is an array or a string.
  for (const char* body :
       {R"({})", R"({"data":{"id":"a"}})", R"({"data":null})", R"([{"id":"a"}])", R"("text")"})
    EXPECT_TRUE(detailed_models_from_reply(json::parse(body)).empty()) << body;
}

// ---- the operations over the store ----

class ModelCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = Database::init(test::make_temp_dir("appdata"));
    // A fatal failure in SetUp keeps the test body from running, so the tests may use db_ without
    // checking it.
    ASSERT_TRUE(d.ok()) << d.error();
    // The update that follows has no WHERE clause, so it must run before a test adds its own rows;
    // later it would wipe their keys and addresses too.
    db_ = std::move(*d);
    // The seeded catalogue has no keys; give it none that could reach out.
    exec("UPDATE providers SET api_key = NULL, base_url = 'http://127.0.0.1:9'");
  }

  void exec(const std::string& sql) { test::exec_sql(*db_, sql); }

  // A missing key and an empty one are different states: the single-provider fetch refuses the
  // first, sends the second as it is, and the fan-out skips both.
  void provider(const std::string& id, const std::string& base_url, std::optional<std::string> key,
                int sort_order, bool enabled = true) {
    test::add_test_provider(*db_, id, base_url, std::move(key), sort_order, enabled);
  }

  std::unique_ptr<Database> db_;
  HttpStandIn server_;
};

TEST_F(ModelCommands, UnknownProviderIsRefusedBeforeAnyRequest) {
  // Declared as std::string because the expected texts are built with +, which does not work
  // between two character literals. The empty id must be reported like any unknown one.
  for (const std::string id : {"nope", ""}) {
    auto a = fetch_provider_models(*db_, id, kLimit);
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error(), "Provider '" + id + "' not found");
    auto b = fetch_provider_models_with_key(*db_, id, "k", kLimit);
    EXPECT_EQ(b.error(), "Provider '" + id + "' not found");
    auto c = fetch_provider_models_detailed(*db_, id, "k", kLimit);
    EXPECT_EQ(c.error(), "Provider '" + id + "' not found");
  }
  EXPECT_EQ(server_.connection_count(), 0u);
}

TEST_F(ModelCommands, StoredKeyRulesOfTheSingleProviderCommands) {
  // The second entry repeats the id and has a number as its name, so this one body tells the
  // reading forms apart: one refuses it, the id-only one returns "m1" twice, and the detailed one
  // keeps both entries.
  server_.set_handler([](const RecordedRequest&) {
    return StandInReply::json(200, R"({"data":[{"id":"m1","name":"One"},{"id":"m1","name":7}]})");
  });
  provider("nokey", server_.base_url() + "/v1/", std::nullopt, 1);
  provider("empty", server_.base_url() + "/v1", std::string(), 2);
  provider("keyed", server_.base_url() + "/v1", std::string("sk-stored"), 3);

  auto missing = fetch_provider_models(*db_, "nokey", kLimit);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "该 Provider 未配置 API Key");
  // Checked at this point, before the calls that do send, so that it covers the refusal alone.
  EXPECT_EQ(server_.request_count(), 0u);

  // `name` 7 fails the id-and-name form but not the id-only one.
  auto empty = fetch_provider_models(*db_, "empty", kLimit);
  EXPECT_EQ(empty.error(), "解析失败: error decoding response body");
  // The typed key works for a provider that has none stored. Only ids are returned, and the
  // repeated one is kept.
  auto typed = fetch_provider_models_with_key(*db_, "nokey", "sk-typed", kLimit);
  ASSERT_TRUE(typed.ok()) << typed.error();
  EXPECT_EQ(*typed, (std::vector<std::string>{"m1", "m1"}));
  // The typed key is empty although "sk-stored" is in the store. The third request below must
  // carry an empty bearer value, which shows that the stored key does not step in.
  auto detailed = fetch_provider_models_detailed(*db_, "keyed", "", kLimit);
  ASSERT_TRUE(detailed.ok()) << detailed.error();
  EXPECT_EQ(detailed->size(), 2u);

  // The calls ran one after another, so the indexes match their order. The refused first call left
  // no request, which puts the "empty" provider at index 0.
  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer ");
  EXPECT_EQ(reqs[1].header("Authorization"), "Bearer sk-typed");
  EXPECT_EQ(reqs[2].header("Authorization"), "Bearer ");
  for (const auto& r : reqs) EXPECT_EQ(r.target, "/v1/models");
  // Reads the row back to show that a key typed for one fetch is not saved to the provider.
  auto stored = get_provider(*db_, "nokey");
  EXPECT_EQ((*stored)->api_key, std::nullopt);
}

TEST_F(ModelCommands, DetailedListDoesNotFailOnAReplyWithoutData) {
  server_.set_handler(
      [](const RecordedRequest&) { return StandInReply::json(200, R"({"data":{}})"); });
  provider("p", server_.base_url(), std::string("k"), 1);
  // Both calls get the same body, in which data is an object. The detailed list treats it as no
  // models, while the plain list below reports a decoding error.
  auto d = fetch_provider_models_detailed(*db_, "p", "k", kLimit);
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_TRUE(d->empty());
  auto plain = fetch_provider_models(*db_, "p", kLimit);
  EXPECT_EQ(plain.error(), "解析失败: error decoding response body");
}

TEST_F(ModelCommands, AllProvidersWithoutAKeyAnswerEmptyAtOnce) {
  provider("nokey", server_.base_url(), std::nullopt, 1);
  provider("empty", server_.base_url(), std::string(), 2);
  // Atomic because the worker may be called from several threads at once.
  std::atomic<int> calls{0};
  // This worker stands in for the network request. It would return a result if called, so an empty
  // list together with a count of zero shows that both providers were left out before any work
  // began. The seeded rows were stripped of their keys in SetUp and add nothing.
  auto r = fetch_all_provider_models(*db_, kLimit, [&](auto&&...) {
    ++calls;
    return ProviderModelsResult{};
  });
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->empty());
  EXPECT_EQ(calls.load(), 0);
  EXPECT_EQ(server_.connection_count(), 0u);
}

TEST_F(ModelCommands, AllProvidersAnswerInCompletionOrderAndKeepFailuresInside) {
  // "first" is first by sort order but answers a second late, long after the
  // two quick ones; "slow" never answers, so the limit, far past that second,
  // ends it last.
  server_.set_handler([](const RecordedRequest& r) {
    // The default reply, with a repeated id to show that the fan-out does not merge entries. The
    // lines below change it by path, so one handler can play a late, a silent and a refusing
    // provider.
    StandInReply reply =
        StandInReply::json(200, R"({"data":[{"id":"dup"},{"id":"dup","name":"D"}]})");
    if (r.target == "/first/models") reply.stall_before_head = 1000ms;
    if (r.target == "/slow/models") reply.stall_before_head = StandInReply::kNever;
    if (r.target == "/denied/models") reply = StandInReply::json(401, R"({"error":"no"})");
    return reply;
  });
  const std::string base = server_.base_url();
  provider("first", base + "/first/", std::string("k1"), 1);
  provider("slow", base + "/slow", std::string("k2"), 2);
  provider("skipped", base + "/skipped", std::string(), 3);
  // Expected among the results: the fan-out goes by whether a key is present, not by the enabled
  // flag.
  provider("disabled", base + "/disabled", std::string("k4"), 4, /*enabled=*/false);
  provider("denied", base + "/denied", std::string("k5"), 5);
  provider("nokey", base + "/nokey", std::nullopt, 6);

  // The limit must stay well above the one-second delay of "first", or that provider would time
  // out as well. The call lasts about as long as the limit, since it waits for "slow" to fail.
  auto r = fetch_all_provider_models(*db_, 8s);
  ASSERT_TRUE(r.ok()) << r.error();
  // Of the six providers added, "skipped" and "nokey" have no usable key, which leaves four. The
  // check is fatal because fixed positions are read below.
  ASSERT_EQ(r->size(), 4u);
  std::vector<std::string> order;
  for (const auto& e : *r) order.push_back(e.provider_id);
  // The two quick ones may finish in either order; the delayed ones come after.
  ASSERT_EQ(order[2], "first");
  ASSERT_EQ(order[3], "slow");
  EXPECT_TRUE((order[0] == "disabled" && order[1] == "denied") ||
              (order[0] == "denied" && order[1] == "disabled"));

  for (const auto& e : *r) {
    if (e.provider_id == "first" || e.provider_id == "disabled") {
      EXPECT_TRUE(e.success) << e.provider_id;
      EXPECT_EQ(dump(model_list_json(e.models)),
                dump(model_list_json({ModelInfo{"dup"}, ModelInfo{"dup", "D"}})));
    } else if (e.provider_id == "slow") {
      // A timeout is recorded in this provider's own result; the call as a whole still succeeded.
      EXPECT_FALSE(e.success);
      EXPECT_EQ(e.error, "网络请求失败: error sending request for url (" + base + "/slow/models)");
      EXPECT_TRUE(e.models.empty());
    } else {
      EXPECT_EQ(e.error, R"(API 401 Unauthorized: {"error":"no"})");
    }
  }
  // The result list shows only what was returned. This also rules out a request that was sent and
  // then left out of the list.
  for (const auto& q : server_.requests()) {
    EXPECT_NE(q.target, "/skipped/models");
    EXPECT_NE(q.target, "/nokey/models");
  }
}

TEST_F(ModelCommands, AWorkerThatThrowsIsReportedAsItsProvidersFailure) {
  provider("a", "http://127.0.0.1:9/a", std::string("k"), 1);
  provider("b", "http://127.0.0.1:9/b", std::string("k"), 2);
  provider("c", "http://127.0.0.1:9/c", std::string("k"), 3);
  // The worker takes the place of the network call: "a" returns a result, "b" throws a standard
  // exception and "c" throws a plain int, which has no message to read.
  auto r = fetch_all_provider_models(
      *db_, kLimit,
      [](const std::string& url, const std::string&, const std::string& id, const std::string& name,
         std::chrono::milliseconds) -> ProviderModelsResult {
        if (id == "b") throw std::runtime_error("worker broke");
        if (id == "c") throw 42;
        return ProviderModelsResult{id, name + " " + url, true, std::nullopt, {}};
      });
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 3u);
  for (const auto& e : *r) {
    if (e.provider_id == "a") {
      EXPECT_TRUE(e.success);
      // The worker puts the address it was given into the name, so this also checks that the
      // stored base ".../a" reaches it with "/models" already appended.
      EXPECT_EQ(e.provider_name, "Name a http://127.0.0.1:9/a/models");
    } else {
      EXPECT_FALSE(e.success);
      // The throwing worker returned nothing, so the id and name in this result must be filled in
      // by the fan-out from the provider's row.
      EXPECT_EQ(e.provider_name, "Name " + e.provider_id);
      // The text of a standard exception is passed on as it is; anything else that is thrown gets
      // the fixed "unknown error".
      EXPECT_EQ(e.error, e.provider_id == "b" ? "worker broke" : "unknown error");
      EXPECT_TRUE(e.models.empty());
    }
  }
}

TEST_F(ModelCommands, AStoreFailureIsTheOnlyFailureOfTheAllProvidersList) {
  // With the table renamed, reading the providers fails inside SQLite. There is then no provider
  // to attach the error to, so the whole call has to fail.
  exec("ALTER TABLE providers RENAME TO providers_gone");
  auto r = fetch_all_provider_models(*db_, kLimit);
  ASSERT_FALSE(r.ok());
  // Looks for SQLite's own phrase within the message, which leaves the wording around it free to
  // change.
  EXPECT_NE(r.error().find("no such table"), std::string::npos) << r.error();
}

}  // namespace
}  // namespace tarnwick
