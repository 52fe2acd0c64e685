import { describe, expect, it } from 'vitest';
import { TOOLBAR } from '../../src/chat/Toolbar';
import { SLASH_COMMANDS } from '../../src/chat/slash';
import { KNOWN_VIEWS } from '../../src/layout/views';

// A shortcut to a view that is not registered would drop the user back in the
// chat; the code sandbox and scheduled jobs have no backend, so no shortcut may name them.
describe('shortcuts of the chat view', () => {
  it('name only registered views', () => {
    const named = [
      ...Object.values(TOOLBAR).flatMap((b) => b.map(([, view]) => view)),
      ...Object.values(SLASH_COMMANDS).flatMap((list) => list.map((s) => s.view).filter((v): v is string => !!v)),
    ];
    for (const view of named) expect(KNOWN_VIEWS).toContain(view);
    expect(KNOWN_VIEWS).not.toContain('sandbox');
    expect(KNOWN_VIEWS).not.toContain('cron');
  });
});
