import { describe, expect, it } from 'vitest';
import { type McpServer } from '../../src/mcp/mcpApi';
import { commandLine, emptyForm, fieldsOf, formOf, formOfRepo } from '../../src/mcp/mcpForm';
import { MCP_PRESETS, presetFields } from '../../src/mcp/presets';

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
      fields: {
        id: 'myserver',
        name: 'My  Server',
        transport: 'stdio',
        command: 'npx',
        args: '["-y","x"]',
        url: null,
        env: null,
        headers: null,
      },
    });
  });

  it('keeps the stored id and headers when editing, and drops command fields for a URL server', () => {
    const r = fieldsOf({ ...formOf(server()), name: 'Renamed', transport: 'sse', url: ' http://127.0.0.1:3000/sse ' });
    expect(r).toEqual({
      fields: {
        id: 'fs',
        name: 'Renamed',
        transport: 'sse',
        command: null,
        args: null,
        url: 'http://127.0.0.1:3000/sse',
        env: null,
        headers: '{"X":"1"}',
      },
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
    const f = formOfRepo({
      full_name: 'Acme/Weather.MCP_srv',
      html_url: '',
      description: null,
      stargazers_count: 1,
      pushed_at: '',
    });
    expect(f).toMatchObject({
      editing: null,
      id: 'weather-mcp-srv',
      name: 'Weather.MCP_srv',
      transport: 'stdio',
      command: 'npx',
    });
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
