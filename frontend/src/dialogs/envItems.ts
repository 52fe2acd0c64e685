export interface InstallEntry {
  id: string;
  name: string;
  description: string;
  command: string;
  page: string;
}

export const INSTALL_TOOLS: InstallEntry[] = [
  {
    id: 'claude-code',
    name: 'Claude Code',
    description: 'Anthropic 官方 AI 编程助手',
    command: 'npm install -g @anthropic-ai/claude-code',
    page: 'https://www.npmjs.com/package/@anthropic-ai/claude-code',
  },
  {
    id: 'codex',
    name: 'Codex CLI',
    description: 'OpenAI 官方命令行工具',
    command: 'npm install -g @openai/codex',
    page: 'https://www.npmjs.com/package/@openai/codex',
  },
  {
    id: 'gemini-cli',
    name: 'Gemini CLI',
    description: 'Google Gemini 命令行工具',
    command: 'npm install -g @google/gemini-cli',
    page: 'https://www.npmjs.com/package/@google/gemini-cli',
  },
  {
    id: 'opencode',
    name: 'OpenCode',
    description: '开源 AI 编程助手',
    command: 'npm install -g opencode-ai',
    page: 'https://www.npmjs.com/package/opencode-ai',
  },
  {
    id: 'openclaw',
    name: 'OpenClaw',
    description: '开源 AI Agent 平台',
    command: 'npm install -g openclaw',
    page: 'https://www.npmjs.com/package/openclaw',
  },
  {
    id: 'hermes-agent',
    name: 'Hermes Agent',
    description: '自主 AI 编程助手',
    command: 'npm install -g hermes-agent',
    page: 'https://www.npmjs.com/package/hermes-agent',
  },
];

export interface EnvEntry {
  id: string;
  name: string;
  page: string;
}

export const ENV_ITEMS: EnvEntry[] = [
  { id: 'node', name: 'Node.js', page: 'https://nodejs.org/' },
  { id: 'npm', name: 'npm', page: 'https://docs.npmjs.com/downloading-and-installing-node-js-and-npm' },
  { id: 'pnpm', name: 'pnpm', page: 'https://pnpm.io/installation' },
  { id: 'yarn', name: 'Yarn', page: 'https://yarnpkg.com/getting-started/install' },
  { id: 'python', name: 'Python', page: 'https://www.python.org/downloads/' },
  { id: 'git', name: 'Git', page: 'https://git-scm.com/downloads' },
  { id: 'docker', name: 'Docker', page: 'https://www.docker.com/products/docker-desktop/' },
];

/** The dialog's entry for a tool; a tool it does not list gets the first entry. */
export function installEntry(toolId: string | undefined): InstallEntry {
  return INSTALL_TOOLS.find((t) => t.id === toolId) ?? INSTALL_TOOLS[0]!;
}
