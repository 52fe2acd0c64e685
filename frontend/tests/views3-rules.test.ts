import { existsSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { settingsApi, serviceBaseUrl } from '../src/lib/serviceUrls';
import { mcpApi, type McpServer } from '../src/mcp/mcpApi';
import { commandLine, emptyForm, fieldsOf, formOf, formOfRepo } from '../src/mcp/mcpForm';
import { MCP_PRESETS, presetFields } from '../src/mcp/presets';
import { memoryApi } from '../src/memory/memoryApi';
import { changeSummary, searchLines } from '../src/memory/memoryText';
import { cleanSlug, isInstallable, mergeBySlug, readmeName, skillsRouteUrl, slugFromName } from '../src/skills/market';
import { skillsApi } from '../src/skills/skillsApi';
import { mockHost } from './host';

describe('memory change summary', () => {
  it.each([
    ['a\nb', 'a\nb', '(无变更)'],
    ['a\nb\nc', 'a\nB\nc\nd\ne', '1 行修改, +2 行'],
    ['a\nb\nc', 'a', '-2 行'],
    ['a\nb', 'x\ny', '2 行修改'],
    ['a\nb', 'a\nb\n', '+1 行'],
    ['', 'x', '1 行修改'],
    ['a\r\nb', 'a\nb', '1 行修改'],
  ])('%j -> %j gives %s', (before, after, want) => {
    expect(changeSummary(before, after)).toBe(want);
  });
});

describe('memory line search', () => {
  const files = [
    { name: 'CLAUDE.md', path: '/h/CLAUDE.md', content: 'Use TABS\n  use tabs here  \nnothing', modified: '', size: 0 },
    { name: 'MEMORY.md', path: '/h/.claude/MEMORY.md', content: 'tabs', modified: '', size: 0 },
  ];

  it('lists every matching line of every file, ignoring case, trimmed', () => {
    expect(searchLines(files, 'Tabs').map((h) => `${h.name}:${h.line} ${h.text}`)).toEqual([
      'CLAUDE.md:1 Use TABS',
      'CLAUDE.md:2 use tabs here',
      'MEMORY.md:1 tabs',
    ]);
  });

  it('finds nothing for an empty query', () => {
    expect(searchLines(files, '  ')).toEqual([]);
  });
});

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
    ['an installable later entry replaces one that is not', [{ slug: 'a', name: 'show' }, { slug: 'a', name: 'npm', npm_package: 'p' }, { slug: 'b', name: 'b' }], ['a:npm', 'b:b']],
    ['the first installable entry stays', [{ slug: 'a', name: 'one', npm_package: 'p' }, { slug: 'a', name: 'two', npm_package: 'q' }], ['a:one']],
    ['a later display-only entry loses', [{ slug: 'a', name: 'zip', download_url: 'https://x' }, { slug: 'a', name: 'show' }], ['a:zip']],
    ['order follows the first appearance', [{ slug: 'b', name: 'b' }, { slug: 'a', name: 'a' }, { slug: 'b', name: 'b2', npm_package: 'p' }], ['b:b2', 'a:a']],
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

describe('service addresses', () => {
  it.each([
    [null, 'https://www.tarnwick.example'],
    ['', 'https://www.tarnwick.example'],
    ['http://127.0.0.1:8080/', 'http://127.0.0.1:8080'],
  ])('web_base_url %j is read as %s', async (stored, want) => {
    mockHost({ get_setting: () => stored });
    expect(await serviceBaseUrl('web_base_url')).toBe(want);
  });

  it('falls back to the default when the setting cannot be read', async () => {
    mockHost({ get_setting: () => Promise.reject('db locked') });
    expect(await serviceBaseUrl('code_search_base_url')).toBe('https://code.tarnwick.example');
  });

  it('asks the skills route for a category only when one is chosen', async () => {
    mockHost({ get_setting: () => 'http://127.0.0.1:9' });
    expect(await skillsRouteUrl({ perPage: 50, category: 'all' })).toBe(
      'http://127.0.0.1:9/wp-json/qelm/v1/skills?per_page=50',
    );
    expect(await skillsRouteUrl({ perPage: 50, category: 'coding', search: 'pdf 工具' })).toBe(
      'http://127.0.0.1:9/wp-json/qelm/v1/skills?per_page=50&category=coding&search=pdf+%E5%B7%A5%E5%85%B7',
    );
    expect(await skillsRouteUrl({ perPage: 300, all: true })).toBe(
      'http://127.0.0.1:9/wp-json/qelm/v1/skills?per_page=300&all=1',
    );
  });
});

const server = (over: Partial<McpServer> = {}): McpServer => ({
  id: 'fs',
  name: 'Filesystem',
  transport: 'stdio',
  command: 'npx',
  args: '["-y","pkg"]',
  url: null,
  env: null,
  headers: '{"X":"1"}',
  enabled: false,
  running: false,
  ...over,
});

describe('MCP form', () => {
  it('derives a new server id from the name without white space', () => {
    const r = fieldsOf({ ...emptyForm(), name: 'My  Server', command: 'npx', args: '["-y","x"]' });
    expect(r).toEqual({
      fields: { id: 'myserver', name: 'My  Server', transport: 'stdio', command: 'npx', args: '["-y","x"]', url: null, env: null, headers: null },
    });
  });

  it('keeps the stored id and headers when editing, and drops command fields for a URL server', () => {
    const r = fieldsOf({ ...formOf(server()), name: 'Renamed', transport: 'sse', url: ' http://127.0.0.1:3000/sse ' });
    expect(r).toEqual({
      fields: { id: 'fs', name: 'Renamed', transport: 'sse', command: null, args: null, url: 'http://127.0.0.1:3000/sse', env: null, headers: '{"X":"1"}' },
    });
  });

  it.each([
    [{ name: '' }, '请填写名称'],
    [{ name: 'x', command: ' ' }, '请填写命令'],
    [{ name: 'x', transport: 'http', url: '' }, '请填写 URL'],
    [{ name: 'x', command: 'npx', args: '"-y"' }, '参数必须是 JSON 字符串数组'],
    [{ name: 'x', command: 'npx', args: '[1]' }, '参数必须是 JSON 字符串数组'],
    [{ name: 'x', command: 'npx', env: '["A"]' }, '环境变量必须是 JSON 对象'],
    [{ name: 'x', command: 'npx', env: '{bad' }, '环境变量必须是 JSON 对象'],
  ])('refuses %j with %s', (over, error) => {
    expect(fieldsOf({ ...emptyForm(), ...over })).toEqual({ error });
  });

  it('turns a found repository into an npx server under its scope, as a new server', () => {
    const f = formOfRepo({ full_name: 'Acme/Weather.MCP_srv', html_url: '', description: null, stargazers_count: 1, pushed_at: '' });
    expect(f).toMatchObject({ editing: null, id: 'weather-mcp-srv', name: 'Weather.MCP_srv', transport: 'stdio', command: 'npx' });
    expect(JSON.parse(f.args)).toEqual(['-y', '@Acme/Weather.MCP_srv']);
    expect('fields' in fieldsOf(f) && fieldsOf(f)).toMatchObject({ fields: { id: 'weather-mcp-srv' } });
  });

  it('shows a command line or the address', () => {
    expect(commandLine(server())).toBe('npx -y pkg');
    expect(commandLine(server({ transport: 'http', url: 'http://127.0.0.1:1/mcp' }))).toBe('http://127.0.0.1:1/mcp');
  });

  it('has the 27 presets, unique, all npx -y over stdio with JSON texts', () => {
    expect(MCP_PRESETS).toHaveLength(27);
    expect(new Set(MCP_PRESETS.map((p) => p.id)).size).toBe(27);
    for (const p of MCP_PRESETS) {
      const f = presetFields(p);
      expect(f.transport).toBe('stdio');
      expect(f.command).toBe('npx');
      expect(JSON.parse(f.args!)[0]).toBe('-y');
      if (f.env) expect(typeof JSON.parse(f.env)).toBe('object');
    }
    expect(presetFields(MCP_PRESETS.find((p) => p.id === 'slack')!).env).toBe(
      '{"SLACK_BOT_TOKEN":"YOUR_SLACK_BOT_TOKEN","SLACK_TEAM_ID":"YOUR_SLACK_TEAM_ID"}',
    );
  });
});

interface Row {
  name: string;
  params: { key: string; type: string; optional?: boolean }[];
}

const fixture = resolve(process.cwd(), '../tests/lib/command_table.json');
const table: Row[] | null = existsSync(fixture) ? JSON.parse(readFileSync(fixture, 'utf8')) : null;

const WRAPPERS: Record<string, Record<string, (...a: never[]) => Promise<unknown>>> = {
  memoryApi,
  skillsApi,
  settingsApi,
  mcpApi,
};

const sampleServer = { id: 'i', name: 'n', transport: 'stdio', command: 'c', args: null, url: null, env: null, headers: null };

describe.skipIf(!table)('view wrappers against the command table', () => {
  const rows = new Map((table ?? []).map((r) => [r.name, r]));
  const cases = Object.entries(WRAPPERS).flatMap(([group, fns]) => Object.keys(fns).map((fn) => [group, fn] as const));

  it.each(cases)('%s.%s sends a known command with exactly its keys', async (group, fn) => {
    const m = mockHost();
    m.host.invoke = async (name: string, args: Record<string, unknown>) => {
      m.calls.push({ name, args });
      return null;
    };
    const f = WRAPPERS[group]![fn] as (...a: unknown[]) => Promise<unknown>;
    const args = fn === 'addMcpServer' || fn === 'updateMcpServer' ? [sampleServer, true] : ['x', 'y', 'z'];
    await f(...args).catch(() => undefined);
    expect(m.calls).toHaveLength(1);
    const { name, args: sent } = m.calls[0]!;
    const row = rows.get(name);
    expect(row, `command ${name} is not in the table`).toBeDefined();
    const keys = row!.params.filter((p) => !['db', 'state', 'app'].includes(p.type));
    for (const k of keys.filter((p) => !p.optional).map((p) => p.key)) expect(Object.keys(sent), `${name} misses ${k}`).toContain(k);
    for (const k of Object.keys(sent)) expect(keys.map((p) => p.key), `${name} sends unknown ${k}`).toContain(k);
  });
});
