// The providers' rows, their model lists, and which provider each tool uses.
import { invoke } from '../bridge';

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

export const providersApi = {
  // providers
  getProviders: () => invoke<Provider[]>('get_providers'),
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
  setProviderModel: (providerId: string, modelName: string) =>
    invoke<null>('set_provider_model', { providerId, modelName }),

  // model lists
  fetchAllProviderModels: () => invoke<ProviderModelsResult[]>('fetch_all_provider_models'),
  fetchProviderModels: (providerId: string) => invoke<ModelInfo[]>('fetch_provider_models', { providerId }),

  // the tools' rows and the switch of a tool to a provider
  getCliTools: () => invoke<CliTool[]>('get_cli_tools'),
  activateProviderForTool: (toolId: string, providerId: string) =>
    invoke<string>('activate_provider_for_tool', { toolId, providerId }),
};
