// The start-up flow's commands: detection of the installed tools, the cache of
// its last answer, and the exit when the agreement is declined.
import { invoke } from '../bridge';

export interface DetectedTool {
  tool_id: string;
  tool_name: string;
  icon: string;
  installed: boolean;
  config_dir: string;
  command: string;
}

export const startupApi = {
  hasDetectedBefore: () => invoke<boolean>('has_detected_before'),
  loadDetectionCache: () => invoke<[string, boolean][]>('load_detection_cache'),
  detectToolsDetail: () => invoke<DetectedTool[]>('detect_tools_detail'),
  saveDetectionCache: (results: [string, boolean][]) => invoke<null>('save_detection_cache', { results }),
  clearDetectionCache: () => invoke<null>('clear_detection_cache'),
  exitApp: () => invoke<null>('exit_app'),
};
