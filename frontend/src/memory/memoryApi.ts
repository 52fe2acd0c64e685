import { invoke } from '../bridge';

export interface MemoryFile {
  name: string;
  path: string;
  content: string;
  modified: string;
  size: number;
}

export const memoryApi = {
  getMemoryFiles: (toolId: string) => invoke<MemoryFile[]>('get_memory_files', { toolId }),
  saveMemoryFile: (path: string, content: string) => invoke<null>('save_memory_file', { path, content }),
  deleteMemoryFile: (path: string) => invoke<null>('delete_memory_file', { path }),
  summarizeMemoryFile: (fileContent: string, toolId: string) =>
    invoke<string>('summarize_memory_file', { fileContent, toolId }),
};
