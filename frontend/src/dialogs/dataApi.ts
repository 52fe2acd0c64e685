import { invoke } from '../bridge';

export interface ImportSummary {
  message?: string;
  [key: string]: unknown;
}

export const dataApi = {
  exportAllConfigs: () => invoke<string>('export_all_configs'),
  importAllConfigs: (data: unknown) => invoke<ImportSummary | null>('import_all_configs', { data, merge: true }),
};
