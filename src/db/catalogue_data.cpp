// Catalogue data; the tools' rows are the tool catalogue's. Icons are written as
// code-point escapes so that look-alike glyphs (U+26A1 vs U+1F329, U+2601 with
// or without U+FE0F) cannot slip in when the file is edited. The relay host is a
// placeholder under a reserved example domain until the real relay is known.
#include "db/catalogue.h"

#include <vector>

#include "tool_catalogue/tool_catalogue.h"

namespace tarnwick {
namespace {

constexpr std::string_view kRelayBase = "https://api.ruvka.example/v1";
constexpr std::string_view kRelaySignup = "https://api.ruvka.example/";
constexpr std::string_view kArkBase = "https://ark.cn-beijing.volces.com/api/v3";
constexpr std::string_view kBaiduConsole = "https://console.bce.baidu.com/";

constexpr ProviderSeed kRelay = {
    "ruvka-api", "Ruvka API (统一中转)", kRelayBase, "\U0001F511", "relay", 0, kRelaySignup};

constexpr ProviderSeed kVolcengine = {"volcengine",
                                      "火山引擎",
                                      kArkBase,
                                      "\U0001F525",
                                      "domestic",
                                      1,
                                      "https://console.volcengine.com/"};

constexpr ProviderSeed kProviders[] = {
    kRelay,
    {"deepseek", "DeepSeek", "https://api.deepseek.com/v1", "\U0001F7E2", "domestic", 1,
     "https://platform.deepseek.com/"},
    {"zhipu", "智谱 GLM", "https://open.bigmodel.cn/api/paas/v4", "\U0001F535", "domestic", 2,
     "https://open.bigmodel.cn/"},
    {"minimax", "MiniMax", "https://api.minimax.chat/v1", "\U0001F7E1", "domestic", 3,
     "https://platform.minimaxi.com/"},
    {"kimi", "Kimi (月之暗面)", "https://api.moonshot.cn/v1", "\U0001F319", "domestic", 4,
     "https://platform.moonshot.cn/"},
    {"bytedance", "火山引擎(豆包)", kArkBase, "\U0001F525", "domestic", 5,
     "https://console.volcengine.com/ark/"},
    {"siliconflow", "硅基流动", "https://api.siliconflow.cn/v1", "\u26A1", "domestic", 6,
     "https://cloud.siliconflow.cn/"},
    {"qwen", "通义千问", "https://dashscope.aliyuncs.com/compatible-mode/v1", "\u2601\uFE0F",
     "domestic", 7, "https://dashscope.console.aliyun.com/"},
    {"wenxin", "文心一言", "https://qianfan.baidubce.com/v2", "\U0001F4AC", "domestic", 8,
     kBaiduConsole},
    {"hunyuan", "混元(Tencent)", "https://api.hunyuan.cloud.tencent.com/v1", "\U0001F409",
     "domestic", 9, "https://console.cloud.tencent.com/hunyuan/"},
    {"stepfun", "阶跃星辰", "https://api.stepfun.com/v1", "\U0001FA9C", "domestic", 10,
     "https://platform.stepfun.com/"},
    {"baidu", "百度千帆", "https://aip.baidubce.com/rpc/2.0/ai_custom/v1", "\U0001F43B", "domestic",
     11, kBaiduConsole},
    {"openai", "OpenAI", "https://api.openai.com/v1", "\U0001F916", "official", 20,
     "https://platform.openai.com/"},
    {"anthropic", "Anthropic(Claude)", "https://api.anthropic.com/v1", "\U0001F9E0", "official", 21,
     "https://console.anthropic.com/"},
    {"google", "Google(Gemini)", "https://generativelanguage.googleapis.com/v1beta", "\u2728",
     "official", 22, "https://aistudio.google.com/"},
    {"mistral", "Mistral AI", "https://api.mistral.ai/v1", "\U0001F30A", "overseas", 23,
     "https://console.mistral.ai/"},
    {"groq", "Groq", "https://api.groq.com/openai/v1", "\u26A1", "overseas", 24,
     "https://console.groq.com/"},
    {"cohere", "Cohere", "https://api.cohere.ai/v1", "\U0001F537", "overseas", 25,
     "https://dashboard.cohere.com/"},
    {"openrouter", "OpenRouter", "https://openrouter.ai/api/v1", "\U0001F500", "relay", 26,
     "https://openrouter.ai/"},
    {"ollama", "Ollama(本地)", "http://localhost:11434/v1", "\U0001F999", "official", 27, ""},
    {"nvidia", "NVIDIA NIM", "https://integrate.api.nvidia.com/v1", "\U0001F7E9", "overseas", 28,
     "https://build.nvidia.com/"},
};

constexpr McpServerSeed kMcpServers[] = {
    {"filesystem", "文件系统访问", "npx",
     R"(["-y", "@modelcontextprotocol/server-filesystem", "%USERPROFILE%"])", std::nullopt},
    {"git", "Git 操作", "npx", R"(["-y", "@modelcontextprotocol/server-git"])", std::nullopt},
    {"sqlite", "SQLite 数据库", "npx",
     R"(["-y", "@modelcontextprotocol/server-sqlite", ":memory:"])", std::nullopt},
    {"postgres", "PostgreSQL 数据库", "npx", R"(["-y", "@modelcontextprotocol/server-postgres"])",
     R"({"DATABASE_URL": "postgresql://localhost:5432/test"})"},
    {"brave-search", "Brave 搜索", "npx", R"(["-y", "@modelcontextprotocol/server-brave-search"])",
     R"({"BRAVE_API_KEY": ""})"},
    {"google-maps", "Google 地图", "npx", R"(["-y", "@modelcontextprotocol/server-google-maps"])",
     R"({"GOOGLE_MAPS_API_KEY": ""})"},
    {"everart", "EverArt 图像生成", "npx", R"(["-y", "everart"])", R"({"EVERART_API_KEY": ""})"},
    {"fetch", "网页抓取", "npx", R"(["-y", "@modelcontextprotocol/server-fetch"])", std::nullopt},
    {"memory", "内存/知识图谱", "npx", R"(["-y", "@modelcontextprotocol/server-memory"])",
     std::nullopt},
    {"puppeteer", "浏览器自动化", "npx", R"(["-y", "@modelcontextprotocol/server-puppeteer"])",
     std::nullopt},
    {"slack", "Slack 通知", "npx", R"(["-y", "@modelcontextprotocol/server-slack"])",
     R"({"SLACK_BOT_TOKEN": "", "SLACK_TEAM_ID": ""})"},
};

}  // namespace

std::span<const ToolSeed> seeded_tools() {
  // The tools' rows come from the tool catalogue, which every other part reads
  // too; the views into it stay valid, as the catalogue is never changed.
  static const std::vector<ToolSeed> rows = [] {
    std::vector<ToolSeed> out;
    for (const std::string& id : seeded_tool_ids()) {
      const ToolRow& t = *find_tool(id);
      out.push_back({t.id, t.name, t.config_type, t.description});
    }
    return out;
  }();
  return rows;
}
std::span<const ProviderSeed> seeded_providers() { return kProviders; }
std::span<const McpServerSeed> seeded_mcp_servers() { return kMcpServers; }
const ProviderSeed& relay_provider_row() { return kRelay; }
const ProviderSeed& volcengine_provider_row() { return kVolcengine; }

}  // namespace tarnwick
