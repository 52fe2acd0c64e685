/*
 * Asks providers for their model lists and turns the replies into ids, plain entries or detailed
 * entries. The single-provider paths look up the provider, fetch the body, parse it and convert
 * it, and pass a failure up as one error text. The all-providers path runs a thread per provider
 * that has a key; the workers fill a mutex-guarded queue that the calling thread drains until
 * every sender is released, and then it joins them. There a failed provider becomes an entry and
 * does not stop the others. The strict reader refuses a reply for one bad element, while the
 * detailed reader skips it.
 */
#include "provider_api/models.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "common/http.h"
#include "common/utf8.h"
#include "db/database.h"
#include "db/providers.h"

namespace tarnwick {

namespace {

// Tested by hand because the nlohmann parser silently skips a leading byte-order mark, so a body
// that carries one would otherwise be accepted.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

std::string decode_error_text() { return http_decode_error().text; }

// nlohmann keeps the last of two equal keys without a word, which would let a
// reply with two `data` members pass as whichever came last. This pass over
// the same grammar refuses a repeated key where the reply is read: the top
// object and each object directly inside its `data` array. Members that are
// ignored are not looked into, as nothing is read from them.
class DuplicateKeyCheck : public nlohmann::json_sax<json> {
 public:
  // Scalars have no keys to compare. Returning true from a handler lets the parse go on, and false
  // stops it.
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }

  // With {"data":[{"id":"a","x":{"k":1,"k":2}}]} the top object is checked because the stack is
  // empty, and the element because its parent is the data array. The object under "x" has an
  // object as parent, so its repeated "k" passes.
  bool start_object(std::size_t) override {
    Frame f;
    f.is_object = true;
    f.checked = stack_.empty() || (!stack_.back().is_object && stack_.back().is_data_array);
    stack_.push_back(std::move(f));
    return true;
  }
  // last_key is recorded in unchecked frames too, although only the one of the top object is ever
  // matched against "data". For a checked frame, insert reports false on a key already seen, which
  // aborts the parse and makes sax_parse return false.
  bool key(string_t& k) override {
    Frame& f = stack_.back();
    f.last_key = k;
    return !f.checked || f.keys.insert(k).second;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  // A stack of one open object means the array is a direct member of the top object, so a "data"
  // array deeper down does not count. An array nested inside the data array does not count either,
  // and objects within it stay unchecked.
  bool start_array(std::size_t) override {
    Frame f;
    f.is_data_array =
        stack_.size() == 1 && stack_.back().is_object && stack_.back().last_key == "data";
    stack_.push_back(std::move(f));
    return true;
  }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  // Plain syntax errors end the same way as a repeated key: sax_parse returns false and nothing is
  // thrown.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // One open object or array. last_key is only set for objects, and keys is only filled when
  // checked is set.
  struct Frame {
    bool is_object = false;
    bool checked = false;
    bool is_data_array = false;
    std::string last_key;
    std::set<std::string> keys;
  };
  std::vector<Frame> stack_;
};

// One JSON value and nothing but white space around it; a leading byte-order
// mark is not white space.
std::optional<json> parse_single_value(std::string_view body) {
  if (body.substr(0, kUtf8Bom.size()) == kUtf8Bom) return std::nullopt;
  // With exceptions switched off, a syntax error or trailing text after the value gives a
  // discarded document.
  json doc = json::parse(body.begin(), body.end(), nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  return doc;
}

// Shared by the single-provider and all-providers requests, so both send the same header and
// limits. The url must already be complete, since nothing is appended here.
HttpRequest models_request(const std::string& url, const std::string& api_key,
                           std::chrono::milliseconds timeout) {
  HttpRequest req;
  req.method = "GET";
  req.url = url;
  req.headers = {{"Authorization", "Bearer " + api_key}};
  req.timeout = timeout;
  req.max_error_body_bytes = kErrorBodyTextBytes;
  return req;
}

std::string send_error_text(const HttpResult& res, const std::string& url) {
  if (res.error) return res.error->text;
  return "error sending request for url (" + http_display_url(url) + ")";
}

bool is_success(int status) { return status >= 200 && status <= 299; }

// The body of a 2xx reply to the single-provider request, or its failure text.
Result<std::string> single_provider_body(const std::string& base_url, const std::string& api_key,
                                         std::chrono::milliseconds timeout) {
  // The order of the tests picks the message: no response is a request failure, a status outside
  // 200 to 299 is an API error even if the body could not be read, and an error beside a 2xx
  // status counts as a parse failure. The body is moved out only after all three have passed.
  const std::string url = models_url(base_url);
  HttpResult res =
      http_send(models_request(url, api_key, timeout), ReplyCap::at_most(kModelsReplyMaxBytes));
  if (!res.response) return Err("请求失败: " + send_error_text(res, url));
  if (!is_success(res.response->status)) {
    if (res.error) return Err("API 返回错误: Unknown error");
    return Err("API 返回错误: " + http_error_body_text(*res.response));
  }
  if (res.error) return Err("解析失败: " + res.error->text);
  return std::move(res.response->body);
}

// Only id and name are filled, so the capability fields keep their defaults.
ModelInfo plain_model(ModelEntry e) {
  ModelInfo m;
  m.id = std::move(e.id);
  m.name = std::move(e.name);
  return m;
}

ojson text_list(const std::vector<std::string>& v) {
  // Starting from an explicit array makes an empty list come out as [] and not as null.
  ojson a = ojson::array();
  for (const auto& s : v) a.push_back(s);
  return a;
}

// Follows the keys one level at a time and gives null at the first one missing. The result points
// into j, so j must outlive it.
const json* path(const json& j, std::initializer_list<const char*> keys) {
  const json* cur = &j;
  for (const char* k : keys) {
    cur = json_member(*cur, k);
    if (!cur) return nullptr;
  }
  return cur;
}

// Accepts null so that a failed path() lookup can be passed straight in. Elements that are not
// text are dropped: ["text", 3, "image"] gives "text" and "image".
std::vector<std::string> string_elements(const json* arr) {
  std::vector<std::string> out;
  if (!arr || !arr->is_array()) return out;
  for (const auto& e : *arr)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

// Keeps the provider's id and name, so the caller can tell which provider an error belongs to.
ProviderModelsResult failed_entry(const std::string& id, const std::string& name,
                                  std::string error) {
  ProviderModelsResult r;
  r.provider_id = id;
  r.provider_name = name;
  r.success = false;
  r.error = std::move(error);
  return r;
}

// Many workers send, one collector receives; unbounded, so a worker never waits
// to deliver. The collector stops once every sending end has been released,
// which covers a worker that ends without sending.
struct ResultChannel {
  // Guards both queue and senders. The collector's wait condition reads the two together, so
  // neither may change without it.
  std::mutex m;
  std::condition_variable cv;
  std::deque<ProviderModelsResult> queue;
  size_t senders = 0;
};

// Counts itself in when built and out once when released. Copying is forbidden because a copy
// would share the channel without being counted, and the collector could then stop too early.
class ResultSender {
 public:
  explicit ResultSender(std::shared_ptr<ResultChannel> ch) : ch_(std::move(ch)) {
    std::lock_guard<std::mutex> lk(ch_->m);
    ++ch_->senders;
  }
  ResultSender(const ResultSender&) = delete;
  ResultSender& operator=(const ResultSender&) = delete;
  ~ResultSender() { release(); }

  void send(ProviderModelsResult r) {
    // After release the channel pointer is null, so a late send is dropped without effect.
    if (!ch_) return;
    std::lock_guard<std::mutex> lk(ch_->m);
    ch_->queue.push_back(std::move(r));
    ch_->cv.notify_all();
  }
  // May be called more than once: the destructor calls it again after an explicit release, and the
  // null test keeps the count from dropping twice.
  void release() {
    if (!ch_) return;
    {
      std::lock_guard<std::mutex> lk(ch_->m);
      --ch_->senders;
      ch_->cv.notify_all();
    }
    // Must follow the lock's scope. This may drop the last reference to the channel, and its mutex
    // has to be unlocked before it is destroyed.
    ch_.reset();
  }

 private:
  std::shared_ptr<ResultChannel> ch_;
};

// Holds its own copies of the provider's strings, so a running worker does not refer to the
// provider list.
struct WorkerInput {
  std::string id;
  std::string name;
  std::string base_url;
  std::string api_key;
  std::chrono::milliseconds timeout{};
  ProviderModelsRequestFn request;
  ResultSender sender;
};

// The body of one worker thread. Nothing may escape it: an exception leaving a
// thread ends the whole program, and a worker that ends silently would leave
// its provider out of the answer without a word.
void build_models_request(WorkerInput& in) noexcept {
  try {
    ProviderModelsResult r;
    // The inner handlers turn a failed request into an ordinary entry for this provider. The outer
    // one is reached only when building or queuing an entry throws.
    try {
      r = in.request(models_url(in.base_url), in.api_key, in.id, in.name, in.timeout);
    } catch (const std::exception& e) {
      r = failed_entry(in.id, in.name, e.what());
    } catch (...) {
      r = failed_entry(in.id, in.name, "unknown error");
    }
    in.sender.send(std::move(r));
  } catch (...) {
    // Out of memory while reporting: the release below still lets the
    // collector finish.
  }
  // Released here and not left to the destructor, so the collector can finish without waiting for
  // the last reference to the input to go.
  in.sender.release();
}

}  // namespace

// Unset optionals are written as null, so a reader finds the same keys for every model.
ojson to_json(const ModelInfo& m) {
  ojson j = ojson::object();
  j["id"] = m.id;
  j["name"] = m.name ? ojson(*m.name) : ojson(nullptr);
  j["function_calling"] = m.function_calling ? ojson(*m.function_calling) : ojson(nullptr);
  j["context_window"] = m.context_window ? ojson(*m.context_window) : ojson(nullptr);
  j["input_modalities"] = text_list(m.input_modalities);
  j["output_modalities"] = text_list(m.output_modalities);
  return j;
}

ojson to_json(const ProviderModelsResult& r) {
  ojson j = ojson::object();
  j["provider_id"] = r.provider_id;
  j["provider_name"] = r.provider_name;
  j["success"] = r.success;
  j["error"] = r.error ? ojson(*r.error) : ojson(nullptr);
  ojson models = ojson::array();
  for (const auto& m : r.models) models.push_back(to_json(m));
  j["models"] = std::move(models);
  return j;
}

std::string models_url(std::string_view base_url) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  return std::string(base_url) + "/models";
}

// Strict: one element that is not an object or lacks a text id refuses the whole reply, so
// [{"id":"a"},{"id":3}] under "data" yields an error and not one model. All refusals share the
// same text.
Result<ModelsResponse> read_models_response(std::string_view body, ModelsForm form) {
  const Err bad(decode_error_text());
  if (body.substr(0, kUtf8Bom.size()) == kUtf8Bom) return bad;
  // The body is parsed twice. Repeated keys are visible only in the event pass, because the
  // document built afterwards has already merged them.
  DuplicateKeyCheck check;
  if (!json::sax_parse(body.begin(), body.end(), &check)) return bad;
  auto doc = parse_single_value(body);
  if (!doc || !doc->is_object()) return bad;
  const json* data = json_member(*doc, "data");
  if (!data || !data->is_array()) return bad;

  ModelsResponse out;
  out.data.reserve(data->size());
  for (const auto& e : *data) {
    if (!e.is_object()) return bad;
    const json* id = json_member(e, "id");
    if (!id || !id->is_string()) return bad;
    ModelEntry entry;
    entry.id = id->get<std::string>();
    // A missing or null name leaves the entry unnamed, while a name of another type, such as a
    // number, refuses the reply. With IdOnly the name is not looked at, so it cannot cause a
    // failure.
    if (form == ModelsForm::IdAndName) {
      const json* name = json_member(e, "name");
      if (name && name->is_string())
        entry.name = name->get<std::string>();
      else if (name && !name->is_null())
        return bad;
    }
    out.data.push_back(std::move(entry));
  }
  return out;
}

Result<ModelsResponse> get_models_reply(const std::string& base_url, const std::string& api_key,
                                        ModelsForm form, std::chrono::milliseconds timeout) {
  auto body = single_provider_body(base_url, api_key, timeout);
  if (!body) return Err(body.error());
  auto parsed = read_models_response(*body, form);
  // Only the reader's error needs the prefix here; single_provider_body has already put one on its
  // own.
  if (!parsed) return Err("解析失败: " + parsed.error());
  return parsed;
}

// Applies neither the repeated-key check nor a shape check: any single JSON value passes, and the
// caller has to cope with its form.
Result<json> get_models_reply_json(const std::string& base_url, const std::string& api_key,
                                   std::chrono::milliseconds timeout) {
  auto body = single_provider_body(base_url, api_key, timeout);
  if (!body) return Err(body.error());
  auto doc = parse_single_value(*body);
  if (!doc) return Err("解析失败: " + decode_error_text());
  return std::move(*doc);
}

// The default request of fetch_all_provider_models. It reports a failure as an entry instead of an
// Err, so the result can stand in the list beside those of other providers.
ProviderModelsResult request_provider_models(const std::string& url, const std::string& api_key,
                                             const std::string& provider_id,
                                             const std::string& provider_name,
                                             std::chrono::milliseconds timeout) {
  HttpResult res =
      http_send(models_request(url, api_key, timeout), ReplyCap::at_most(kModelsReplyMaxBytes));
  if (!res.response)
    return failed_entry(provider_id, provider_name, "网络请求失败: " + send_error_text(res, url));
  const int status = res.response->status;
  if (!is_success(status)) {
    // When the error body could not be read, the message keeps the status and has nothing after
    // the colon.
    const std::string body = res.error ? std::string() : http_error_body_text(*res.response);
    return failed_entry(provider_id, provider_name,
                        "API " + http_status_text(status) + ": " + body);
  }
  if (res.error) return failed_entry(provider_id, provider_name, "解析失败: " + res.error->text);
  auto parsed = read_models_response(res.response->body, ModelsForm::IdAndName);
  if (!parsed) return failed_entry(provider_id, provider_name, "解析失败: " + parsed.error());

  ProviderModelsResult r;
  r.provider_id = provider_id;
  r.provider_name = provider_name;
  r.success = true;
  r.models.reserve(parsed->data.size());
  for (auto& e : parsed->data) r.models.push_back(plain_model(std::move(e)));
  return r;
}

// Rules are tried in table order and the first match anywhere in the id wins, so the order
// matters: "x-pro-mini" gives true because "-pro" stands before "-mini". Lower-casing first lets
// "X-Pro" match as well. No match means unknown, which is not the same as false.
std::optional<bool> guess_function_calling(std::string_view model_id) {
  const std::string id = unicode_to_lower(model_id);
  static const std::pair<const char*, bool> kRules[] = {
      {"-pro", true},     {"-plus", true},  {"-max", true},   {"seed-1.6", true},
      {"seed-2-1", true}, {"-lite", false}, {"-mini", false},
  };
  for (const auto& [needle, verdict] : kRules)
    if (id.find(needle) != std::string::npos) return verdict;
  return std::nullopt;
}

// Lenient where read_models_response is strict: an element without a non-empty text id is skipped,
// a name of the wrong type is ignored, and a reply without a data array gives an empty list.
std::vector<ModelInfo> detailed_models_from_reply(const json& reply) {
  std::vector<ModelInfo> out;
  const json* data = json_member(reply, "data");
  if (!data || !data->is_array()) return out;
  for (const auto& e : *data) {
    const json* id = json_member(e, "id");
    if (!id || !id->is_string() || id->get_ref<const std::string&>().empty()) continue;
    ModelInfo m;
    m.id = id->get<std::string>();
    if (const json* name = json_member(e, "name"); name && name->is_string())
      m.name = name->get<std::string>();
    // Only a plain non-negative integer counts: the parser already reads a
    // fraction, an exponent or a value past 64 bits as a float.
    if (const json* cw = path(e, {"token_limits", "context_window"});
        cw && cw->is_number_unsigned())
      m.context_window = cw->get<uint64_t>();
    m.input_modalities = string_elements(path(e, {"modalities", "input_modalities"}));
    m.output_modalities = string_elements(path(e, {"modalities", "output_modalities"}));
    const json* fc = path(e, {"features", "tools", "function_calling"});
    // A boolean in the reply always wins over the guess, so an id containing "-pro" with an
    // explicit false stays false. The guess applies only when the member is missing or not a
    // boolean.
    m.function_calling = fc && fc->is_boolean() ? std::optional<bool>(fc->get<bool>())
                                                : guess_function_calling(m.id);
    out.push_back(std::move(m));
  }
  return out;
}

namespace {

Result<Provider> find_provider(Database& db, const std::string& provider_id) {
  auto p = get_provider(db, provider_id);
  // Two levels to unpack: the Result says whether the lookup worked, and the value inside it
  // whether a provider was found.
  if (!p) return Err(p.error());
  if (!*p) return Err("Provider '" + provider_id + "' not found");
  return std::move(**p);
}

}  // namespace

Result<std::vector<ModelInfo>> fetch_provider_models(Database& db, const std::string& provider_id,
                                                     std::chrono::milliseconds timeout) {
  auto p = find_provider(db, provider_id);
  if (!p) return Err(p.error());
  // Checked before the request, so a provider without a stored key costs no network call.
  if (!p->api_key) return Err("该 Provider 未配置 API Key");
  auto reply = get_models_reply(p->base_url, *p->api_key, ModelsForm::IdAndName, timeout);
  if (!reply) return Err(reply.error());
  std::vector<ModelInfo> out;
  out.reserve(reply->data.size());
  for (auto& e : reply->data) out.push_back(plain_model(std::move(e)));
  return out;
}

// Takes only the base URL from the stored provider; the key sent is the argument.
Result<std::vector<std::string>> fetch_provider_models_with_key(Database& db,
                                                                const std::string& provider_id,
                                                                const std::string& api_key,
                                                                std::chrono::milliseconds timeout) {
  auto p = find_provider(db, provider_id);
  if (!p) return Err(p.error());
  auto reply = get_models_reply(p->base_url, api_key, ModelsForm::IdOnly, timeout);
  if (!reply) return Err(reply.error());
  std::vector<std::string> ids;
  ids.reserve(reply->data.size());
  for (auto& e : reply->data) ids.push_back(std::move(e.id));
  return ids;
}

Result<std::vector<ModelInfo>> fetch_provider_models_detailed(Database& db,
                                                              const std::string& provider_id,
                                                              const std::string& api_key,
                                                              std::chrono::milliseconds timeout) {
  auto p = find_provider(db, provider_id);
  if (!p) return Err(p.error());
  auto reply = get_models_reply_json(p->base_url, api_key, timeout);
  if (!reply) return Err(reply.error());
  return detailed_models_from_reply(*reply);
}

// Only a failure to read the provider list is an Err. Entries come in the order the workers
// deliver them, not in the order of the list, so callers must match them by provider_id.
Result<std::vector<ProviderModelsResult>> fetch_all_provider_models(
    Database& db, std::chrono::milliseconds timeout, const ProviderModelsRequestFn& request) {
  auto providers = get_providers(db);
  if (!providers) return Err(providers.error());

  // An empty function selects the real HTTP request.
  ProviderModelsRequestFn run =
      request ? request : ProviderModelsRequestFn(request_provider_models);
  auto channel = std::make_shared<ResultChannel>();
  std::vector<std::thread> workers;
  // With room for every provider reserved, emplace_back never has to grow the vector, so a throw
  // below means that the thread could not be started.
  workers.reserve(providers->size());
  for (const Provider& p : *providers) {
    // A provider without a key is left out of the result altogether and gets no failure entry.
    if (!p.api_key || p.api_key->empty()) continue;
    // The sender is built in place, since it can be neither copied nor moved. It is counted before
    // its thread starts, so the collector cannot see zero senders while a worker has yet to run.
    std::shared_ptr<WorkerInput> in(
        new WorkerInput{p.id, p.name, p.base_url, *p.api_key, timeout, run, ResultSender(channel)});
    try {
      workers.emplace_back([in] { build_models_request(*in); });
    } catch (const std::exception& e) {
      // No thread for this provider: it is still answered, as a failure.
      in->sender.send(failed_entry(p.id, p.name, e.what()));
      in->sender.release();
    }
  }

  std::vector<ProviderModelsResult> out;
  {
    std::unique_lock<std::mutex> lk(channel->m);
    for (;;) {
      // The wait gives up the lock while sleeping, which lets workers deliver. If no worker was
      // started, senders is already zero and the loop ends at once with an empty list.
      channel->cv.wait(lk, [&] { return !channel->queue.empty() || channel->senders == 0; });
      // An empty queue here implies zero senders. Testing the queue and not the count makes sure
      // that results queued before the last release are still collected.
      if (channel->queue.empty()) break;
      out.push_back(std::move(channel->queue.front()));
      channel->queue.pop_front();
    }
  }
  // Destroying a joinable std::thread ends the program, so every worker is joined first. Each has
  // released its sender by now and has only to return.
  for (auto& t : workers) t.join();
  return out;
}

}  // namespace tarnwick
