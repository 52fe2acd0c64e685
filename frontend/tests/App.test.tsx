import { Profiler, type ComponentType } from 'react';
import { screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { App } from '../src/App';
import { VIEWS } from '../src/layout/views';
import { flush, renderMain } from './support/host';

const realChat = VIEWS.chat;
afterEach(() => {
  VIEWS.chat = realChat;
});

/** Counts the commits in which the chat view rendered. */
function countChatRenders(): { renders: number } {
  const seen = { renders: 0 };
  const Chat = realChat as ComponentType;
  VIEWS.chat = () => (
    <Profiler id="chat" onRender={() => (seen.renders += 1)}>
      <Chat />
    </Profiler>
  );
  return seen;
}

const chatBackend = {
  get_tool_api_config: () => ({ api_key: 'sk-x', base_url: 'http://127.0.0.1:9/v1', model: 'm' }),
  get_active_provider_for_tool: () => null,
  get_usage_stats: () => [],
  get_installed_skills: () => [],
  get_announcement: () => ({ enabled: false }),
  get_chat_messages: () => [],
  get_chat_sessions: () => [
    { id: 's1', tool_id: 'claude-code', title: 't', created_at: 1700000000, updated_at: 1700000000, message_count: 0 },
  ],
};

describe('renders of the chat view', () => {
  it('none for toasts and download progress', async () => {
    const seen = countChatRenders();
    const m = await renderMain(<App />, chatBackend);
    await flush();
    expect(screen.getByTestId('chat-messages')).toBeInTheDocument();
    seen.renders = 0;
    for (let i = 0; i < 50; i++) m.emit('tarnwick-toast', { message: `toast ${i}` });
    const afterToasts = seen.renders;
    for (let i = 0; i < 100; i++)
      m.emit('tarnwick_download_progress', { progress: i, downloaded: i * 10, total: 1000 });
    const afterProgress = seen.renders - afterToasts;
    console.info(`chat view renders: ${afterToasts} for 50 toasts, ${afterProgress} for 100 progress events`);
    expect(screen.getByRole('status')).toHaveTextContent('toast 49');
    expect([afterToasts, afterProgress]).toEqual([0, 0]);
  });
});
