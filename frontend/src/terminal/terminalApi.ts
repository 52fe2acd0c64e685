import { invoke } from '../bridge';

export interface TerminalInfo {
  session_id: string;
  tool_id: string;
  tool_name: string;
}

export const terminalApi = {
  createTerminalSession: (toolId: string, cwd?: string | null) =>
    invoke<string>('create_terminal_session', cwd === undefined ? { toolId } : { toolId, cwd }),
  writeTerminal: (sessionId: string, data: string) => invoke<null>('write_terminal', { sessionId, data }),
  closeTerminal: (sessionId: string) => invoke<null>('close_terminal', { sessionId }),
  listTerminals: () => invoke<TerminalInfo[]>('list_terminals'),
};
