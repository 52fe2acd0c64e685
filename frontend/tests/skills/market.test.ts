import { describe, expect, it } from 'vitest';
import { cleanSlug, isInstallable, mergeBySlug, readmeName, slugFromName } from '../../src/skills/market';

describe('skill slugs', () => {
  it.each([
    ['My Skill!', 'my-skill'],
    ['  Hello   World  ', 'hello-world'],
    ['写作 助手 v2', '写作-助手-v2'],
    ['a__b--c', 'a-b-c'],
    ['!!!', ''],
    ['Ünïcode', 'n-code'],
  ])('name %j suggests %j', (name, want) => {
    expect(slugFromName(name)).toBe(want);
  });

  it.each([
    ['My_Skill', 'my_skill'],
    ['a b  c', 'a-b-c'],
    ['-x--', '-x-'],
    ['技能', '-'],
  ])('typed slug %j becomes %j', (typed, want) => {
    expect(cleanSlug(typed)).toBe(want);
  });
});

describe('market entries', () => {
  it.each([
    [{ slug: 'a', name: 'a', npm_package: '@x/a' }, true],
    [{ slug: 'a', name: 'a', download_url: 'https://x/a.zip' }, true],
    [{ slug: 'a', name: 'a', download_url: 'http://x/a.zip' }, true],
    [{ slug: 'a', name: 'a', download_url: 'ftp://x' }, false],
    [{ slug: 'a', name: 'a', npm_package: '', download_url: '' }, false],
    [{ slug: 'a', name: 'a', link: 'https://x' }, false],
  ])('%j installable: %s', (s, want) => {
    expect(isInstallable(s)).toBe(want);
  });

  it.each([
    [
      'an installable later entry replaces one that is not',
      [
        { slug: 'a', name: 'show' },
        { slug: 'a', name: 'npm', npm_package: 'p' },
        { slug: 'b', name: 'b' },
      ],
      ['a:npm', 'b:b'],
    ],
    [
      'the first installable entry stays',
      [
        { slug: 'a', name: 'one', npm_package: 'p' },
        { slug: 'a', name: 'two', npm_package: 'q' },
      ],
      ['a:one'],
    ],
    [
      'a later display-only entry loses',
      [
        { slug: 'a', name: 'zip', download_url: 'https://x' },
        { slug: 'a', name: 'show' },
      ],
      ['a:zip'],
    ],
    [
      'order follows the first appearance',
      [
        { slug: 'b', name: 'b' },
        { slug: 'a', name: 'a' },
        { slug: 'b', name: 'b2', npm_package: 'p' },
      ],
      ['b:b2', 'a:a'],
    ],
  ])('%s', (_what, list, want) => {
    expect(mergeBySlug(list).map((s) => `${s.slug}:${s.name}`)).toEqual(want);
  });

  it.each([
    ['---\nname: "Pdf Tools"\ndescription: x\n---', 'Pdf Tools'],
    ["name: 'quoted'", 'quoted'],
    ['# title\nno name here', 'slug-x'],
    ['name:\nname: second', 'second'],
    // A front-matter block is read as YAML: its own top-level key, the scalar's quoting and comments.
    ['---\nmetadata:\n  name: nested\nname: Real\n---\n', 'Real'],
    ["---\nname: 'It''s'\n---\n", "It's"],
    ['---\nname: "A \\"B\\" \\u00e9"  # quoted\n---\n', 'A "B" é'],
    ['---\nname: PDF Helper # tool\n---\n', 'PDF Helper'],
    ['---\nlicense: MIT\n---\nname: after', 'after'],
    ['---\nname: |\n  block\n---\n', 'slug-x'],
  ])('readme %j names %j', (readme, want) => {
    expect(readmeName(readme, 'slug-x')).toBe(want);
  });
});
