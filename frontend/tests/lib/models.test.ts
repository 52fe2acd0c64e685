import { describe, expect, it } from 'vitest';
import { isChatUsable, isKeyLike, keyFormatHint, modelLabel, modelMark, pickerOptions } from '../../src/lib/models';

describe('key-like test', () => {
  it.each([
    ['123e4567-e89b-12d3-a456-426614174000', true],
    ['123E4567-E89B-12D3-A456-426614174000', true],
    ['  123e4567-e89b-12d3-a456-426614174000  ', true],
    ['sk-abcdefghijklmnopqrstuvwx', true],
    ['sk-proj_abc-DEF_ghi-jkl_mnop', true],
    ['sk-short', false],
    ['a'.repeat(41), true],
    ['a'.repeat(40), false],
    ['a'.repeat(30) + '-' + 'b'.repeat(20), false],
    ['gpt-4o-mini', false],
    ['doubao-seed-1.6', false],
    ['', false],
    ['   ', false],
  ])('%s -> %s', (text, want) => {
    expect(isKeyLike(text)).toBe(want);
  });
});

describe('model rules', () => {
  it.each([
    // id, usable, label, mark
    ['doubao-seed-2.0-lite', false, '轻量', '❌'],
    ['doubao-seed-1.6-flash', true, '轻量', '🟇'],
    ['gpt-4o-mini', true, '轻量', '✅'],
    ['deepseek-r1', true, '', '✅'],
    ['doubao-seed-2.0-code', true, '代码', '🟇'],
    ['doubao-seed-1.6-thinking', true, '推理', '🟇'],
    ['doubao-seed-1-6-thinking', true, '推理', '✅'],
    ['Claude-Sonnet-4', true, '', '✅'],
    ['qwen-max', true, '多模态', '🟇'],
    ['kimi-k2.6', true, '长上下文', '🟇'],
    ['text-embedding-3-large', false, '', '❌'],
    ['glm-4-7-flash', false, '轻量', '❌'],
  ])('%s', (id, usable, label, mark) => {
    expect(isChatUsable(id)).toBe(usable);
    expect(modelLabel(id)).toBe(label);
    expect(modelMark(id)).toBe(mark);
  });

  it('offers a typed usable model first and hides key-like options', () => {
    const opts = [
      { id: 'gpt-4o', name: 'gpt-4o', function_calling: true },
      { id: '123e4567-e89b-12d3-a456-426614174000', name: 'x', function_calling: false },
    ];
    expect(pickerOptions(opts, 'my-model').map((o) => o.id)).toEqual(['my-model', 'gpt-4o']);
    expect(pickerOptions(opts, 'gpt-4o').map((o) => o.id)).toEqual(['gpt-4o']);
    expect(pickerOptions(opts, 'x-lite').map((o) => o.id)).toEqual(['gpt-4o']);
    expect(pickerOptions(opts, 'sk-abcdefghijklmnopqrstuvwx').map((o) => o.id)).toEqual(['gpt-4o']);
  });
});

describe('key format hint', () => {
  it.each([
    ['openai', '', 'info', 'OpenAI 的 Key 格式：sk-'],
    ['somewhere', '', 'info', 'Some 的 Key 格式：请查看官方文档'],
    ['somewhere', '1234567', 'error', '⚠️ Key 太短，请确认是否完整'],
    ['openai', 'https://api.openai.com', 'error', '⚠️ 这是 URL 不是 Key'],
    ['openai', 'sk-密钥密钥密钥密钥', 'error', '⚠️ Key 包含中文字符，请检查'],
    ['volcengine', 'sk-abcdefghijkl', 'error', '🤔 火山引擎 Key 通常是 UUID 格式'],
    ['volcengine', '123e4567-e89b', 'ok', '✅ 格式符合预期'],
    ['deepseek', 'abcdefghijkl', 'info', 'sk-'],
    ['openai', 'sk-abcdefghijkl', 'ok', '✅ 格式符合预期'],
    ['somewhere', '  abcdefgh  ', 'ok', '✅ 格式符合预期'],
  ])('%s / %s', (id, key, kind, text) => {
    const name = id === 'openai' ? 'OpenAI' : 'Some';
    const hint = keyFormatHint(id, name, key);
    expect(hint.kind).toBe(kind);
    expect(hint.text).toContain(text);
  });
});
