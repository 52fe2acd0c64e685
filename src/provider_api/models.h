#pragma once
// Providers' model lists, read from the OpenAI-style "/models" endpoint under a
// provider's base URL. Nothing here stores or caches anything: every call is a
// fresh request. The key travels only in the Authorization header; no message
// or log carries it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace tarnwick {

class Database;

inline constexpr std::chrono::milliseconds kSingleProviderModelsTimeout{8000};
inline constexpr std::chrono::milliseconds kAllProvidersModelsTimeout{10000};
// The largest lists published are a few hundred KiB; a reply past this is
// refused before it is parsed.
inline constexpr size_t kModelsReplyMaxBytes = 8u << 20;

// One model as every model-list command answers it. The plain lists fill only
// `id` and `name`; the detailed list fills the rest too.
struct ModelInfo {
  std::string id{};
  std::optional<std::string> name{};
  std::optional<bool> function_calling{};
  std::optional<uint64_t> context_window{};
  std::vector<std::string> input_modalities{};
  std::vector<std::string> output_modalities{};
  bool operator==(const ModelInfo&) const = default;
};

// All six keys, always, in this order.
ojson to_json(const ModelInfo& m);

struct ModelEntry {
  std::string id{};
  std::optional<std::string> name{};
  bool operator==(const ModelEntry&) const = default;
};

// The body of a successful reply, read strictly.
struct ModelsResponse {
  std::vector<ModelEntry> data{};
};

// One provider's outcome in the all-providers list.
struct ProviderModelsResult {
  std::string provider_id{};
  std::string provider_name{};
  bool success = false;
  std::optional<std::string> error{};
  std::vector<ModelInfo> models{};
};

// All five keys, always: `error` null on success, `models` [] on failure.
ojson to_json(const ProviderModelsResult& r);

// Which members of an entry are read: `IdOnly` ignores `name` whatever its type.
enum class ModelsForm { IdAndName, IdOnly };

// Every trailing "/" removed, then "/models"; nothing else is touched.
std::string models_url(std::string_view base_url);

// Strict reading of a reply body: exactly one JSON value, an object, with
// `data` an array of objects that each have a string `id` (and, for
// IdAndName, a `name` that is a string or null). A key repeated in the top
// object or in an entry fails the read; members that are not read are not
// looked into. The error is the client's decode text, without parser detail.
Result<ModelsResponse> read_models_response(std::string_view body, ModelsForm form);

// The single-provider request: GET with "Bearer <key>", one time limit for the
// whole exchange. Fails with "请求失败: ", "API 返回错误: " or "解析失败: " and
// the cause.
Result<ModelsResponse> get_models_reply(
    const std::string& base_url, const std::string& api_key, ModelsForm form,
    std::chrono::milliseconds timeout = kSingleProviderModelsTimeout);
// The same request, the body read as any single JSON value.
Result<json> get_models_reply_json(
    const std::string& base_url, const std::string& api_key,
    std::chrono::milliseconds timeout = kSingleProviderModelsTimeout);

// The all-providers form for one provider; never fails, every failure is an
// entry with `success` false ("网络请求失败: ", "API <status>: ", "解析失败: ").
ProviderModelsResult request_provider_models(
    const std::string& url, const std::string& api_key, const std::string& provider_id,
    const std::string& provider_name,
    std::chrono::milliseconds timeout = kAllProvidersModelsTimeout);

// The capability guess for an id whose entry gives no boolean.
std::optional<bool> guess_function_calling(std::string_view model_id);

// The detailed reading of a reply: entries without a non-empty string id are
// left out; a reply that is not an object or has no `data` array is no entries.
std::vector<ModelInfo> detailed_models_from_reply(const json& reply);

// The commands' operations.
Result<std::vector<ModelInfo>> fetch_provider_models(
    Database& db, const std::string& provider_id,
    std::chrono::milliseconds timeout = kSingleProviderModelsTimeout);
Result<std::vector<std::string>> fetch_provider_models_with_key(
    Database& db, const std::string& provider_id, const std::string& api_key,
    std::chrono::milliseconds timeout = kSingleProviderModelsTimeout);
Result<std::vector<ModelInfo>> fetch_provider_models_detailed(
    Database& db, const std::string& provider_id, const std::string& api_key,
    std::chrono::milliseconds timeout = kSingleProviderModelsTimeout);

// What one worker runs for one provider; replaceable so that a worker's
// failure can be shown.
using ProviderModelsRequestFn = std::function<ProviderModelsResult(
    const std::string& url, const std::string& api_key, const std::string& provider_id,
    const std::string& provider_name, std::chrono::milliseconds timeout)>;

// Every provider with a non-empty key, one thread each, all started before any
// answer is collected; the answer is in the order the requests finished. A
// worker that throws, or a thread that cannot be started, becomes that
// provider's failed entry. Fails only when the providers cannot be read.
Result<std::vector<ProviderModelsResult>> fetch_all_provider_models(
    Database& db, std::chrono::milliseconds timeout = kAllProvidersModelsTimeout,
    const ProviderModelsRequestFn& request = {});

}  // namespace tarnwick
