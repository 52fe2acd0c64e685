import type { ComponentType } from 'react';
import { AgentManagementView } from '../agents/AgentManagementView';
import { TerminalManagerRoute, TerminalRoute } from '../terminal/routes';
import { ChatView } from '../views/ChatView';
import { HistoryView } from '../views/HistoryView';
import { MemoryView } from '../views/MemoryView';
import { ProvidersView } from '../views/ProvidersView';
import { SkillsView } from '../views/SkillsView';

// View id -> component. Views that arrive later take their place here.
export const VIEWS: Record<string, ComponentType> = {
  chat: ChatView,
  providers: ProvidersView,
  recent: HistoryView,
  memory: MemoryView,
  skills: SkillsView,
  terminal: TerminalRoute,
  'terminal-manager': TerminalManagerRoute,
  'agent-management': AgentManagementView,
};

export const KNOWN_VIEWS = Object.keys(VIEWS);
