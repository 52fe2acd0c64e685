import type { ComponentType } from 'react';
import { lazyComponent } from '../lib/lazy';
import { TerminalManagerRoute, TerminalRoute } from '../terminal/routes';
import { ChatView } from '../chat/ChatView';
import type { ViewId } from './viewIds';

// The chat is the first screen; every other view is fetched the first time it is opened.
const Loading = <section className="view" aria-busy="true" />;
const view = (load: () => Promise<ComponentType<object>>) => lazyComponent(load, Loading);

// View id -> component. Views that arrive later take their place here.
export const VIEWS: Record<ViewId, ComponentType> = {
  chat: ChatView,
  providers: view(() => import('../models/ProvidersView').then((m) => m.ProvidersView)),
  recent: view(() => import('../chat/HistoryView').then((m) => m.HistoryView)),
  memory: view(() => import('../memory/MemoryView').then((m) => m.MemoryView)),
  skills: view(() => import('../skills/SkillsView').then((m) => m.SkillsView)),
  terminal: TerminalRoute,
  'terminal-manager': TerminalManagerRoute,
  'agent-management': view(() => import('../agents/AgentManagementView').then((m) => m.AgentManagementView)),
};

export { KNOWN_VIEWS } from './viewIds';
