import { describe, expect, it } from 'vitest';
import { matchSkills } from '../../src/chat/skills';

describe('skill matching', () => {
  it.each<[string, string[], string[]]>([
    ['please test this', [], ['test-hello-agent']],
    ['Send an EMAIL then upload 备份', [], ['email-skill', 'cloud-upload']],
    ['nothing here', [], []],
    ['use web-search and polymarket', ['web-search', 'polymarket'], ['polymarket', 'web-search']],
    ['Web-Search twice web-search', ['web-search'], ['web-search']],
  ])('%s', (text, installed, want) => {
    const list = installed.map((slug) => ({ slug, savedOnly: false }));
    expect(matchSkills(text, list).map((m) => m.slug)).toEqual(want);
  });

  it('names table skills by the table and installed ones by their slug', () => {
    expect(matchSkills('hello web-search', [{ slug: 'web-search', savedOnly: false }])).toEqual([
      { slug: 'test-hello-agent', name: '测试 Hello Agent' },
      { slug: 'web-search', name: 'web-search' },
    ]);
  });
});
