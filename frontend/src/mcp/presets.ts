import type { McpServerFields } from './mcpApi';

// No package of ours is known for these presets, and an unclaimed npm name
// could be registered by anyone and would then run at the first start: the
// user names the package they trust (npm refuses this text as a name, so an
// unedited preset fetches nothing).
export const COMMUNITY_PACKAGE = '<社区包名>';

export interface McpPreset {
  id: string;
  name: string;
  category: string;
  args: string[];
  env?: Record<string, string>;
  description: string;
}

// Placeholders in `env` and in the connection addresses are for the user to
// replace after adding. The community packages at the end are data, not
// endorsements: the user sees the whole command before starting it.
export const MCP_PRESETS: McpPreset[] = [
  {
    id: 'everything',
    name: 'Everything',
    category: '测试',
    args: ['-y', '@modelcontextprotocol/server-everything'],
    description: '官方测试服务器，包含 prompts/resources/tools 示例',
  },
  {
    id: 'fetch',
    name: 'Fetch',
    category: '网络',
    args: ['-y', '@modelcontextprotocol/server-fetch'],
    description: '抓取网页内容并转换为 LLM 友好格式',
  },
  {
    id: 'filesystem',
    name: 'Filesystem',
    category: '本地',
    args: ['-y', '@modelcontextprotocol/server-filesystem', '~/Documents'],
    description: '文件系统操作（读/写/搜索）',
  },
  {
    id: 'git',
    name: 'Git',
    category: '开发',
    args: ['-y', '@modelcontextprotocol/server-git'],
    description: 'Git 仓库读取、搜索、操作',
  },
  {
    id: 'memory',
    name: 'Memory',
    category: '记忆',
    args: ['-y', '@modelcontextprotocol/server-memory'],
    description: '知识图谱持久化记忆系统',
  },
  {
    id: 'sequentialthinking',
    name: 'Sequential Thinking',
    category: '推理',
    args: ['-y', '@modelcontextprotocol/server-sequential-thinking'],
    description: '动态反思式问题求解',
  },
  {
    id: 'time',
    name: 'Time',
    category: '工具',
    args: ['-y', '@modelcontextprotocol/server-time'],
    description: '时区和时间转换',
  },
  {
    id: 'brave-search',
    name: 'Brave Search',
    category: '搜索',
    args: ['-y', '@modelcontextprotocol/server-brave-search'],
    env: { BRAVE_API_KEY: 'YOUR_BRAVE_API_KEY' },
    description: 'Brave 搜索 API（需申请 Key）',
  },
  {
    id: 'github',
    name: 'GitHub',
    category: '开发',
    args: ['-y', '@modelcontextprotocol/server-github'],
    env: { GITHUB_TOKEN: 'YOUR_GITHUB_TOKEN' },
    description: 'GitHub API：仓库管理、PR、Issues（需 Token）',
  },
  {
    id: 'postgres',
    name: 'PostgreSQL',
    category: '数据库',
    args: ['-y', '@modelcontextprotocol/server-postgres', 'postgresql://localhost:5432/mydb'],
    description: 'PostgreSQL 只读访问 + Schema 检查',
  },
  {
    id: 'puppeteer',
    name: 'Puppeteer',
    category: '浏览器',
    args: ['-y', '@modelcontextprotocol/server-puppeteer'],
    description: '浏览器自动化和网页抓取',
  },
  {
    id: 'sqlite',
    name: 'SQLite',
    category: '数据库',
    args: ['-y', '@modelcontextprotocol/server-sqlite', '/tmp/test.db'],
    description: 'SQLite 数据库交互',
  },
  {
    id: '1mcp-agent',
    name: '1mcp Agent',
    category: '聚合',
    args: ['-y', '1mcp-agent'],
    description: '聚合多个 MCP server 到一个接口',
  },
  {
    id: 'a2asearch',
    name: 'A2A Search',
    category: '发现',
    args: ['-y', 'a2asearch-mcp'],
    description: '搜索 4800+ MCP servers / agents / skills',
  },
  {
    id: 'forage',
    name: 'Forage',
    category: '发现',
    args: ['-y', COMMUNITY_PACKAGE],
    description: '自动发现并安装 MCP servers',
  },
  {
    id: 'depwire',
    name: 'Depwire',
    category: '开发',
    args: ['-y', 'depwire'],
    description: '依赖图分析 + 15 个 AI 编码工具',
  },
  {
    id: 'cortex',
    name: 'Cortex',
    category: '知识',
    args: ['-y', '@gzoonet/cortex'],
    description: '本地知识图谱（监控项目文件）',
  },
  {
    id: 'proposalcraft',
    name: 'ProposalCraft',
    category: '办公',
    args: ['-y', COMMUNITY_PACKAGE],
    description: '根据历史提案自动生成新提案草稿',
  },
  {
    id: 'deepseek',
    name: 'DeepSeek',
    category: 'LLM',
    args: ['-y', 'deepseek-mcp-server'],
    env: { DEEPSEEK_API_KEY: 'YOUR_DEEPSEEK_API_KEY' },
    description: 'DeepSeek 模型接口',
  },
  {
    id: 'ollama-bridge',
    name: 'Ollama Bridge',
    category: 'LLM',
    args: ['-y', COMMUNITY_PACKAGE],
    description: '本地 Ollama 模型桥接（Llama/Mistral/Qwen）',
  },
  {
    id: 'openai-bridge',
    name: 'OpenAI Bridge',
    category: 'LLM',
    args: ['-y', COMMUNITY_PACKAGE],
    env: { OPENAI_API_KEY: 'YOUR_OPENAI_API_KEY' },
    description: 'GPT-4/GPT-4o 桥接',
  },
  {
    id: 'gemini-bridge',
    name: 'Gemini Bridge',
    category: 'LLM',
    args: ['-y', COMMUNITY_PACKAGE],
    env: { GOOGLE_API_KEY: 'YOUR_GOOGLE_API_KEY' },
    description: 'Google Gemini 模型桥接',
  },
  {
    id: 'exa',
    name: 'Exa Search',
    category: '搜索',
    args: ['-y', '@modelcontextprotocol/server-exa'],
    env: { EXA_API_KEY: 'YOUR_EXA_API_KEY' },
    description: 'AI 原生搜索引擎',
  },
  {
    id: 'slack',
    name: 'Slack',
    category: '通讯',
    args: ['-y', '@modelcontextprotocol/server-slack'],
    env: { SLACK_BOT_TOKEN: 'YOUR_SLACK_BOT_TOKEN', SLACK_TEAM_ID: 'YOUR_SLACK_TEAM_ID' },
    description: 'Slack 频道管理和消息',
  },
  {
    id: 'google-drive',
    name: 'Google Drive',
    category: '云盘',
    args: ['-y', '@modelcontextprotocol/server-gdrive'],
    description: 'Google Drive 文件访问和搜索',
  },
  {
    id: 'redis',
    name: 'Redis',
    category: '数据库',
    args: ['-y', '@modelcontextprotocol/server-redis', 'redis://localhost:6379'],
    description: 'Redis 键值存储交互',
  },
  {
    id: 'context7',
    name: 'Context7',
    category: '记忆',
    args: ['-y', '@modelcontextprotocol/server-context7'],
    description: '上下文记忆管理',
  },
];

export function presetFields(p: McpPreset): McpServerFields {
  return {
    id: p.id,
    name: p.name,
    transport: 'stdio',
    command: 'npx',
    args: JSON.stringify(p.args),
    url: null,
    env: p.env ? JSON.stringify(p.env) : null,
    headers: null,
  };
}
