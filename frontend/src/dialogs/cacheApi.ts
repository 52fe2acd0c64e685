import { invoke } from '../bridge';

export interface CleanupReport {
  deleted_files: number;
  freed_bytes: number;
  [key: string]: unknown;
}

export const cacheApi = {
  // Empties the detection cache, so the next start looks for the tools again.
  clearAllCache: () => invoke<null>('clear_all_cache'),
  cleanupSessionsCache: () => invoke<CleanupReport>('cleanup_sessions_cache', { keepCheckpoints: 1 }),
};
