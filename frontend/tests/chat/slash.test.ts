import { describe, expect, it } from 'vitest';
import { slashMatches } from '../../src/chat/slash';

describe('slash commands', () => {
  it('opens only for a "/" word without a space', () => {
    expect(slashMatches('claude-code', '/').map((c) => c.cmd)).toHaveLength(9);
    expect(slashMatches('claude-code', '/m').map((c) => c.cmd)).toEqual(['/model', '/memory']);
    expect(slashMatches('claude-code', '/model x')).toEqual([]);
    expect(slashMatches('claude-code', 'hi /model')).toEqual([]);
    expect(slashMatches('qoder-cli', '/')).toEqual([]);
    expect(slashMatches('opencode', '/init')).toEqual([{ cmd: '/init', desc: '初始化项目', view: 'agent-management' }]);
  });
});
