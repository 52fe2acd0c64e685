#include "provider_catalogue/provider_catalogue.h"

#include <gtest/gtest.h>

#include <set>

namespace tarnwick {
namespace {

using Ids = std::vector<std::string>;

Ids ids_of(const std::vector<const ProviderRow*>& rows) {
  Ids out;
  for (const ProviderRow* r : rows) out.push_back(r->id);
  return out;
}

TEST(ProviderCatalogue, PresetsAndTheRowsOfSchemaVersions) {
  EXPECT_EQ(
      ids_of(preset_provider_rows()),
      (Ids{"ruvka-api", "deepseek", "zhipu",   "minimax", "kimi",       "bytedance", "siliconflow",
           "qwen",      "wenxin",   "hunyuan", "stepfun", "baidu",      "openai",    "anthropic",
           "google",    "mistral",  "groq",    "cohere",  "openrouter", "ollama",    "nvidia"}));
  EXPECT_EQ(relay_provider().storing, ProviderStoring::Preset);
  const ProviderRow& volc = volcengine_provider();
  EXPECT_EQ(volc.storing, ProviderStoring::Migration);
  // Both Volcengine rows lead to the same API under the same icon; the second
  // shares the sort order of deepseek.
  EXPECT_EQ(volc.base_url, find_provider_row("bytedance")->base_url);
  EXPECT_EQ(volc.icon, find_provider_row("bytedance")->icon);
  EXPECT_EQ(volc.sort_order, find_provider_row("deepseek")->sort_order);
  const ProviderRow& ollama = *find_provider_row("ollama");
  EXPECT_EQ(ollama.signup_url, "");
  EXPECT_EQ(ollama.base_url, "http://localhost:11434/v1");
  EXPECT_EQ(find_provider_row("Deepseek"), nullptr);
  EXPECT_EQ(find_provider_row(" deepseek"), nullptr);
}

// The places where two parts of the program treat the providers differently on
// purpose. Each is a cell, so that making the lists "agree" breaks here first.
TEST(ProviderCatalogue, DeliberateDifferencesBetweenParts) {
  // A replacing import keeps a fixed list: five ids the store never seeds,
  // without eleven it does.
  EXPECT_EQ(import_kept_provider_ids(),
            (Ids{"deepseek", "zhipu", "minimax", "kimi", "volcengine", "siliconflow", "openai",
                 "anthropic", "google", "groq", "openrouter", "together", "fireworks", "one-api",
                 "new-api", "custom"}));
  for (const char* id : {"together", "fireworks", "one-api", "new-api", "custom"})
    EXPECT_EQ(find_provider_row(id)->storing, ProviderStoring::None) << id;

  // A switch falls back on a model of its own for most ids; the relay, baidu,
  // the second Volcengine row and every other id get the common fallback.
  struct Model {
    const char* id;
    const char* model;
  } models[] = {
      {"deepseek", "deepseek-chat"},
      {"siliconflow", "deepseek-ai/DeepSeek-V2"},
      {"openai", "gpt-3.5-turbo"},
      {"openrouter", "openai/gpt-3.5-turbo"},
      {"ollama", "llama2"},
      {"nvidia", "meta/llama3-8b-instruct"},
      {"ruvka-api", kFallbackSwitchModel},
      {"baidu", kFallbackSwitchModel},
      {"volcengine", kFallbackSwitchModel},
      {"mine", kFallbackSwitchModel},
  };
  for (const auto& m : models) EXPECT_EQ(switch_model_for(m.id), m.model) << m.id;
  Ids stored_without_model;
  for (const ProviderRow& r : provider_rows())
    if (r.storing != ProviderStoring::None && r.switch_model.empty())
      stored_without_model.push_back(r.id);
  EXPECT_EQ(stored_without_model, (Ids{"ruvka-api", "volcengine", "baidu"}));

  // The page: a key form for the unstored `azure` and for the second Volcengine
  // row; a key page that the row's own stored address overrides, and for
  // `ollama`, whose stored address is empty, the only one shown.
  EXPECT_EQ(find_provider_row("azure")->key_form, "32 位十六进制字符");
  EXPECT_EQ(find_provider_row("azure")->storing, ProviderStoring::None);
  EXPECT_FALSE(volcengine_provider().key_form.empty());
  EXPECT_FALSE(volcengine_provider().key_link);
  EXPECT_EQ(find_provider_row("openai")->signup_url, "https://platform.openai.com/");
  EXPECT_EQ(find_provider_row("openai")->key_page, "https://platform.openai.com/api-keys");
  // The relay offers the link to its stored page alone and draws a badge of
  // its own, while nvidia keeps its row's icon.
  EXPECT_TRUE(relay_provider().key_link);
  EXPECT_EQ(relay_provider().key_page, "");
  EXPECT_FALSE(relay_provider().brand_badge);
  EXPECT_FALSE(relay_provider().color.empty());
  EXPECT_FALSE(find_provider_row("nvidia")->brand_badge);
}

bool is_web_address(const std::string& s, bool plain_http_allowed) {
  return s.starts_with("https://") || (plain_http_allowed && s.starts_with("http://"));
}

// What a new row must hold for the parts that read it to work.
TEST(ProviderCatalogue, RowsAreWellFormed) {
  const std::set<std::string> categories = {"relay", "domestic", "official", "overseas"};
  std::set<std::string> ids;
  for (const ProviderRow& r : provider_rows()) {
    SCOPED_TRACE(r.id);
    EXPECT_TRUE(ids.insert(r.id).second) << "duplicate id";
    if (r.storing == ProviderStoring::None) {
      EXPECT_TRUE(r.name.empty() && r.base_url.empty() && r.signup_url.empty());
      EXPECT_TRUE(r.switch_model.empty());
    } else {
      EXPECT_FALSE(r.name.empty());
      EXPECT_FALSE(r.icon.empty());
      EXPECT_TRUE(categories.contains(r.category)) << r.category;
      EXPECT_TRUE(is_web_address(r.base_url, r.id == "ollama")) << r.base_url;
      EXPECT_TRUE(r.signup_url.empty() || is_web_address(r.signup_url, false)) << r.signup_url;
    }
    EXPECT_TRUE(!r.brand_badge || !r.color.empty());
    EXPECT_TRUE(r.color.empty() || (r.color.size() == 7 && r.color[0] == '#')) << r.color;
    EXPECT_TRUE(r.key_page.empty() || (r.key_link && is_web_address(r.key_page, false)));
  }
}

}  // namespace
}  // namespace tarnwick
