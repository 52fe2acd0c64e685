// Typed wrappers over the backend's commands. The argument keys here are the
// exact camelCase keys the backend decodes; a table test checks every wrapper
// against the command table.
import { invoke } from './bridge';

export interface Provider {
  id: string;
  name: string;
  base_url: string;
  api_key: string | null;
  api_key_signup_url?: string | null;
  icon: string;
  category: string;
  enabled: boolean;
  sort_order: number;
  created_at?: string;
  updated_at?: string;
  input_price?: number | null;
  output_price?: number | null;
}

export interface CliTool {
  id: string;
  name: string;
  config_type: string;
  config_path: string;
  active_provider_id: string | null;
  enabled: boolean;
  description: string;
}

export interface DetectedTool {
  tool_id: string;
  tool_name: string;
  icon: string;
  installed: boolean;
  config_dir: string;
  command: string;
}

export interface ChatSession {
  id: string;
  tool_id: string;
  title: string;
  created_at: number;
  updated_at: number;
  message_count: number;
}

export interface ModelInfo {
  id: string;
  name?: string | null;
  function_calling?: boolean | null;
  context_window?: number | null;
}

export interface ProviderModelsResult {
  provider_id: string;
  provider_name?: string;
  success: boolean;
  models?: ModelInfo[];
  error?: string;
}

export interface SkillInvoke {
  id: number;
  skill_slug: string;
  skill_name: string;
  tool_id: string;
  created_at: string;
}

export interface LatestVersion {
  version: string;
  download_url: string;
}

export const api = {
  // start-up and detection
  hasDetectedBefore: () => invoke<boolean>('has_detected_before'),
  loadDetectionCache: () => invoke<[string, boolean][]>('load_detection_cache'),
  detectToolsDetail: () => invoke<DetectedTool[]>('detect_tools_detail'),
  saveDetectionCache: (results: [string, boolean][]) => invoke<null>('save_detection_cache', { results }),
  clearDetectionCache: () => invoke<null>('clear_detection_cache'),
  exitApp: () => invoke<null>('exit_app'),

  // tools and providers
  getCliTools: () => invoke<CliTool[]>('get_cli_tools'),
  getProviders: () => invoke<Provider[]>('get_providers'),
  activateProviderForTool: (toolId: string, providerId: string) =>
    invoke<string>('activate_provider_for_tool', { toolId, providerId }),
  setProviderApiKey: (providerId: string, apiKey: string) =>
    invoke<null>('set_provider_api_key', { providerId, apiKey }),
  deleteProvider: (id: string) => invoke<null>('delete_provider', { id }),
  addProvider: (id: string, name: string, baseUrl: string, icon: string, category: string) =>
    invoke<null>('add_provider', { id, name, baseUrl, icon, category }),
  setProviderBaseUrl: (providerId: string, baseUrl: string) =>
    invoke<null>('set_provider_base_url', { providerId, baseUrl }),
  setProviderPricing: (providerId: string, inputPrice: number | null, outputPrice: number | null) =>
    invoke<null>('set_provider_pricing', { providerId, inputPrice, outputPrice }),
  getProviderDefaultModel: (providerId: string) => invoke<string | null>('get_provider_default_model', { providerId }),
  fetchAllProviderModels: () => invoke<ProviderModelsResult[]>('fetch_all_provider_models'),
  fetchProviderModels: (providerId: string) => invoke<ModelInfo[]>('fetch_provider_models', { providerId }),
  setProviderModel: (providerId: string, modelName: string) =>
    invoke<null>('set_provider_model', { providerId, modelName }),

  // chat sessions
  getChatSessions: (toolId: string) => invoke<ChatSession[]>('get_chat_sessions', { toolId }),
  createChatSession: (toolId: string) => invoke<ChatSession>('create_chat_session', { toolId }),
  renameChatSession: (sessionId: string, title: string) => invoke<null>('rename_chat_session', { sessionId, title }),
  deleteChatSession: (sessionId: string) => invoke<null>('delete_chat_session', { sessionId }),

  // updates
  getAppVersion: () => invoke<string>('get_app_version'),
  checkLatestVersion: () => invoke<LatestVersion>('check_latest_version'),
  downloadAndInstall: (url: string) => invoke<string>('download_and_install', { url }),
};

export type Api = typeof api;
