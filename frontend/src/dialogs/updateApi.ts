import { invoke } from '../bridge';

export interface LatestVersion {
  version: string;
  download_url: string;
}

export const updateApi = {
  getAppVersion: () => invoke<string>('get_app_version'),
  checkLatestVersion: () => invoke<LatestVersion>('check_latest_version'),
  downloadAndInstall: (url: string) => invoke<string>('download_and_install', { url }),
};
