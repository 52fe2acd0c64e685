#pragma once
// Points one tool at a provider by writing the tool's own configuration files.
#include <string>

#include "common/env.h"
#include "common/result.h"

namespace tarnwick {

// The key must not be empty; only the tools whose catalogue row names a
// config_file have one (claude-code, codex, gemini-cli, opencode, openclaw,
// hermes-agent and qoder-cli; "未知工具: <id>" for the rest), and each of them
// has its own writer here. The base URL and the key are written exactly as given.
Status write_tool_provider_config(const std::string& tool_id, const std::string& base_url,
                                  const std::string& api_key, const Env& env = process_env());

// The four-line Gemini CLI settings text, values as TOML basic strings.
std::string gemini_settings_toml(const std::string& base_url, const std::string& api_key);

}  // namespace tarnwick
