import { INSTALL_TOOLS, type InstallEntry } from '../lib/toolTable';

export { INSTALL_TOOLS, type InstallEntry };

export interface EnvEntry {
  id: string;
  name: string;
  page: string;
}

export const ENV_ITEMS: EnvEntry[] = [
  { id: 'node', name: 'Node.js', page: 'https://nodejs.org/' },
  { id: 'npm', name: 'npm', page: 'https://docs.npmjs.com/downloading-and-installing-node-js-and-npm' },
  { id: 'pnpm', name: 'pnpm', page: 'https://pnpm.io/installation' },
  { id: 'yarn', name: 'Yarn', page: 'https://yarnpkg.com/getting-started/install' },
  { id: 'python', name: 'Python', page: 'https://www.python.org/downloads/' },
  { id: 'git', name: 'Git', page: 'https://git-scm.com/downloads' },
  { id: 'docker', name: 'Docker', page: 'https://www.docker.com/products/docker-desktop/' },
];

/** The dialog's entry for a tool; a tool it does not list gets the first entry. */
export function installEntry(toolId: string | undefined): InstallEntry {
  return INSTALL_TOOLS.find((t) => t.id === toolId) ?? INSTALL_TOOLS[0]!;
}
