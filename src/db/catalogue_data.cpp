// Catalogue data; the tools' rows are the tool catalogue's and the providers'
// the provider catalogue's.
#include "db/catalogue.h"

#include <vector>

#include "provider_catalogue/provider_catalogue.h"
#include "tool_catalogue/tool_catalogue.h"

namespace tarnwick {
namespace {

ProviderSeed seed_of(const ProviderRow& r) {
  return {r.id, r.name, r.base_url, r.icon, r.category, r.sort_order, r.signup_url};
}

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
// The views into the provider catalogue stay valid for the same reason.
std::span<const ProviderSeed> seeded_providers() {
  static const std::vector<ProviderSeed> rows = [] {
    std::vector<ProviderSeed> out;
    for (const ProviderRow* r : preset_provider_rows()) out.push_back(seed_of(*r));
    return out;
  }();
  return rows;
}
std::span<const McpServerSeed> seeded_mcp_servers() { return kMcpServers; }
const ProviderSeed& relay_provider_row() {
  static const ProviderSeed row = seed_of(relay_provider());
  return row;
}
const ProviderSeed& volcengine_provider_row() {
  static const ProviderSeed row = seed_of(volcengine_provider());
  return row;
}

}  // namespace tarnwick
