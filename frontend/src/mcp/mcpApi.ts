import { invoke } from '../bridge';

/** The stored fields of a server, as the add and update commands take them one by one. */
export interface McpServerFields {
  id: string;
  name: string;
  transport: string;
  command: string | null;
  args: string | null;
  url: string | null;
  env: string | null;
  headers: string | null;
}

/** A server as the list answers it: its fields, the switch and what is running. */
export interface McpServer extends McpServerFields {
  enabled: boolean;
  pid?: number | null;
  running: boolean;
  created_at?: string;
  updated_at?: string;
}

export const mcpApi = {
  getMcpServers: () => invoke<McpServer[]>('get_mcp_servers'),
  startAllMcp: () => invoke<string>('start_all_mcp'),
  stopAllMcp: () => invoke<string>('stop_all_mcp'),
  startMcpServer: (id: string) => invoke<string>('start_mcp_server', { id }),
  stopMcpServer: (id: string) => invoke<string>('stop_mcp_server', { id }),
  deleteMcpServer: (id: string) => invoke<null>('delete_mcp_server', { id }),
  addMcpServer: (s: McpServerFields) => invoke<null>('add_mcp_server', { ...s }),
  updateMcpServer: (s: McpServerFields, enabled: boolean) => invoke<null>('update_mcp_server', { ...s, enabled }),
};
