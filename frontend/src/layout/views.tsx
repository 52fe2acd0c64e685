import type { ComponentType } from 'react';
import { ChatView } from '../views/ChatView';
import { HistoryView } from '../views/HistoryView';
import { MemoryView } from '../views/MemoryView';
import { PendingView } from '../views/PendingView';
import { ProvidersView } from '../views/ProvidersView';
import { SkillsView } from '../views/SkillsView';

// View id -> component. Views that arrive later take their place here.
export const VIEWS: Record<string, ComponentType> = {
  chat: ChatView,
  providers: ProvidersView,
  recent: HistoryView,
  memory: MemoryView,
  skills: SkillsView,
  terminal: PendingView,
  'terminal-manager': PendingView,
  'agent-management': PendingView,
  sandbox: PendingView,
  cron: PendingView,
};

export const KNOWN_VIEWS = Object.keys(VIEWS);
