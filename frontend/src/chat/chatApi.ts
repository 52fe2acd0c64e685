// The chat's commands: sessions, messages, the streamed answer, the usage
// figures and what a message may attach. The keys are the backend's camelCase
// argument names; a table test checks every wrapper against the command table.
import { invoke } from '../bridge';

export interface ChatSession {
  id: string;
  tool_id: string;
  title: string;
  created_at: number;
  updated_at: number;
  message_count: number;
}

export interface StoredMessage {
  id: number | string;
  session_id: string;
  role: string;
  content: string;
  timestamp: number;
}

export interface ToolApiConfig {
  api_key: string;
  base_url: string;
  model: string;
}

export interface ToolUsageStats {
  tool_id: string;
  tool_name: string;
  supported: boolean;
  total_input_tokens: number;
  total_output_tokens: number;
}

export interface ModelTokenUsage {
  tool_id: string;
  model: string;
  input_tokens: number;
  output_tokens: number;
}

export type { InstalledSkill } from '../skills/skillsApi';

export interface Announcement {
  enabled: boolean;
  id: string | number;
  title: string | null;
  content: string | null;
  link: string | null;
  external_link: string | null;
  level: string | null;
  category: string | null;
  start_date: string | null;
  end_date: string | null;
  updated_at: string | null;
}

export type DailyRow = [string, number, number];

export const chatApi = {
  getChatSessions: (toolId: string) => invoke<ChatSession[]>('get_chat_sessions', { toolId }),
  createChatSession: (toolId: string) => invoke<ChatSession>('create_chat_session', { toolId }),
  renameChatSession: (sessionId: string, title: string) => invoke<null>('rename_chat_session', { sessionId, title }),
  deleteChatSession: (sessionId: string) => invoke<null>('delete_chat_session', { sessionId }),
  getChatMessages: (sessionId: string) => invoke<StoredMessage[]>('get_chat_messages', { sessionId }),
  streamChat: (sessionId: string, toolId: string, newMessage: string) =>
    invoke<null>('stream_chat', { sessionId, toolId, newMessage }),
  getToolApiConfig: (toolId: string) => invoke<ToolApiConfig | null>('get_tool_api_config', { toolId }),
  getActiveProviderForTool: (toolId: string) => invoke<string | null>('get_active_provider_for_tool', { toolId }),
  getUsageStats: () => invoke<ToolUsageStats[]>('get_usage_stats'),
  getTotalUsage: () => invoke<unknown>('get_total_usage'),
  getDailyUsage: (toolId: string, days: number) => invoke<DailyRow[]>('get_daily_usage', { toolId, days }),
  getCostBreakdown: () => invoke<ModelTokenUsage[]>('get_cost_breakdown'),
  getAnnouncement: () => invoke<Announcement | null>('get_announcement'),
  captureImmediate: () => invoke<string>('capture_immediate'),
  readFileBase64: (path: string) => invoke<string>('read_file_base64', { path }),
  readFileText: (path: string) => invoke<string>('read_file_text', { path }),
  parseBinaryFile: (path: string) => invoke<string>('parse_binary_file', { path }),
};

// The announcement is fetched by a blocking request on the shell's UI thread,
// so the page asks once per load, not on every return to the chat view.
let announcement: Promise<Announcement | null> | null = null;

export function currentAnnouncement(): Promise<Announcement | null> {
  if (!announcement) {
    announcement = chatApi.getAnnouncement().catch((e) => {
      announcement = null;
      throw e;
    });
  }
  return announcement;
}

export function forgetAnnouncement(): void {
  announcement = null;
}
