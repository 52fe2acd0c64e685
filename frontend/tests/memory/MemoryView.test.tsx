import { fireEvent, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { App } from '../../src/App';
import { setBudget } from '../../src/chat/budget';
import type { MemoryFile } from '../../src/memory/memoryApi';
import { flush, renderMain } from '../support/host';

const file = (name: string, content: string): MemoryFile => ({
  name,
  path: `/home/u/${name}`,
  content,
  modified: '2026-03-10 12:00',
  size: new TextEncoder().encode(content).length,
});

function openMemory(tool = 'claude-code') {
  window.localStorage.setItem('tarnwick-activeView', 'memory');
  window.localStorage.setItem('tarnwick-activeTool', tool);
}

async function withFiles(files: MemoryFile[], over: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
  openMemory();
  let stored = files.map((f) => ({ ...f }));
  const m = await renderMain(<App />, {
    get_memory_files: () => stored,
    save_memory_file: (a) => {
      stored = stored.map((f) => (f.path === a.path ? { ...f, content: String(a.content) } : f));
      return null;
    },
    delete_memory_file: (a) => {
      stored = stored.filter((f) => f.path !== a.path);
      return null;
    },
    ...over,
  });
  await flush();
  return m;
}

const note = () => screen.getByRole('note');
const pane = () => document.querySelector('.memory-pane') as HTMLElement;

describe('memory view', () => {
  it('lists the tool files, shows the first and marks an empty one', async () => {
    const m = await withFiles([file('CLAUDE.md', '# rules\nuse tabs'), file('MEMORY.md', '')]);
    expect(m.called('get_memory_files')).toEqual([{ toolId: 'claude-code' }]);
    expect(screen.getByRole('dialog')).toHaveTextContent('🧠 记忆管理 — claude-code');
    expect(screen.getByText('16B · 2026-03-10 12:00')).toBeInTheDocument();
    expect(pane()).toHaveTextContent('/home/u/CLAUDE.md');
    expect(pane()).toHaveTextContent('use tabs');
    fireEvent.click(screen.getByText('MEMORY.md', { selector: '.memory-files .memory-file-name' }));
    expect(pane()).toHaveTextContent('(空文件)');
  });

  describe('a long file', () => {
    afterEach(() => setBudget());

    it('is drawn in pieces, its first part only until more is asked for, while the editor holds it whole', async () => {
      setBudget({ text: { drawnChars: 40, pieceLines: 3, pieceChars: 1000 } });
      const text = Array.from({ length: 30 }, (_, i) => `l${String(i).padStart(2, '0')}\n`).join('');
      await withFiles([file('CLAUDE.md', text), file('MEMORY.md', 'short')]);
      const pieces = () => [...pane().querySelectorAll('.memory-content .md-chunk')].map((c) => c.textContent);
      expect(pieces()).toEqual(['l00\nl01\nl02\n', 'l03\nl04\nl05\n', 'l06\nl07\nl08\n', 'l09\n']);
      fireEvent.click(screen.getByRole('button', { name: '显示更多（还有 80 字未显示）' }));
      expect(pieces().join('')).toBe(text.slice(0, 80));

      // Another file starts again from its first part.
      fireEvent.click(screen.getByText('MEMORY.md', { selector: '.memory-files .memory-file-name' }));
      fireEvent.click(screen.getByText('CLAUDE.md', { selector: '.memory-files .memory-file-name' }));
      expect(pieces().join('')).toBe(text.slice(0, 40));

      fireEvent.click(screen.getByRole('button', { name: '✏️ 编辑' }));
      expect(screen.getByLabelText('编辑内容')).toHaveValue(text);
      expect(pane().querySelector('.memory-content')).toBeNull();
    });
  });

  it('tells tools without memory files apart and returns to chat on a click beside the dialog', async () => {
    openMemory('codex');
    const m = await renderMain(<App />);
    expect(screen.getByText('该工具暂不支持记忆管理')).toBeInTheDocument();
    expect(m.called('get_memory_files')).toEqual([]);
    fireEvent.mouseDown(document.querySelector('.modal-backdrop')!);
    expect(window.localStorage.getItem('tarnwick-activeView')).toBe('chat');
    expect(screen.queryByText('该工具暂不支持记忆管理')).toBeNull();
  });

  it('searches every line of every file and opens the file of a hit', async () => {
    await withFiles([file('CLAUDE.md', 'one\nTabs here'), file('MEMORY.md', 'a\nb\n  prefer tabs  ')]);
    fireEvent.change(screen.getByLabelText('搜索记忆'), { target: { value: 'TABS' } });
    fireEvent.keyDown(screen.getByLabelText('搜索记忆'), { key: 'Enter' });
    const hits = within(screen.getByLabelText('搜索结果')).getAllByRole('button');
    expect(hits.map((h) => h.textContent)).toEqual(['CLAUDE.md:2Tabs here', 'MEMORY.md:3prefer tabs']);
    fireEvent.click(hits[1]!);
    expect(pane()).toHaveTextContent('/home/u/MEMORY.md');
  });

  it('skips an unchanged save and saves a change with its summary', async () => {
    const m = await withFiles([file('CLAUDE.md', 'a\nb\nc')]);
    fireEvent.click(screen.getByRole('button', { name: '✏️ 编辑' }));
    fireEvent.click(screen.getByRole('button', { name: '💾 保存' }));
    expect(note()).toHaveTextContent('⚠️ 内容无变化，已跳过保存');
    expect(m.called('save_memory_file')).toEqual([]);

    fireEvent.change(screen.getByLabelText('编辑内容'), { target: { value: 'a\nB\nc\nd\ne' } });
    fireEvent.click(screen.getByRole('button', { name: '💾 保存' }));
    await flush();
    expect(m.called('save_memory_file')).toEqual([{ path: '/home/u/CLAUDE.md', content: 'a\nB\nc\nd\ne' }]);
    expect(note()).toHaveTextContent('✅ 保存成功（1 行修改, +2 行）');
    expect(screen.queryByLabelText('编辑内容')).toBeNull();
    expect(pane()).toHaveTextContent('d e');
  });

  it('keeps the draft when the save fails', async () => {
    await withFiles([file('CLAUDE.md', 'a')], { save_memory_file: () => Promise.reject('仅允许保存记忆文件') });
    fireEvent.click(screen.getByRole('button', { name: '✏️ 编辑' }));
    fireEvent.change(screen.getByLabelText('编辑内容'), { target: { value: 'changed' } });
    fireEvent.click(screen.getByRole('button', { name: '💾 保存' }));
    await flush();
    expect(note()).toHaveTextContent('❌ 保存失败: 仅允许保存记忆文件');
    expect(screen.getByLabelText('编辑内容')).toHaveValue('changed');
  });

  it('puts the AI summary in the editor for review, or reports its failure', async () => {
    let fail = false;
    const m = await withFiles([file('CLAUDE.md', 'long text')], {
      summarize_memory_file: () => (fail ? Promise.reject('未配置活跃 Provider') : '- short'),
    });
    fireEvent.click(screen.getByRole('button', { name: '🤖 AI 总结' }));
    await flush();
    expect(m.called('summarize_memory_file')).toEqual([{ fileContent: 'long text', toolId: 'claude-code' }]);
    expect(screen.getByLabelText('编辑内容')).toHaveValue('- short');
    expect(note()).toHaveTextContent('🤖 AI 总结完成，请确认后保存');
    expect(m.called('save_memory_file')).toEqual([]);
    fail = true;
    fireEvent.click(screen.getByRole('button', { name: '🤖 AI 总结' }));
    await flush();
    expect(note()).toHaveTextContent('❌ AI 总结失败: 未配置活跃 Provider');
  });

  it('deletes only after the confirmation and reloads the list', async () => {
    const m = await withFiles([file('CLAUDE.md', 'x'), file('MEMORY.md', 'y')]);
    const confirm = vi.mocked(window.confirm);
    confirm.mockReturnValueOnce(false);
    const row = () => document.querySelector('[data-path="/home/u/MEMORY.md"]') as HTMLElement;
    fireEvent.click(within(row()).getByRole('button', { name: '🗑 删除' }));
    expect(confirm).toHaveBeenLastCalledWith('确定删除记忆文件「MEMORY.md」吗？\n\n该操作不可恢复！');
    expect(m.called('delete_memory_file')).toEqual([]);
    fireEvent.click(within(row()).getByRole('button', { name: '🗑 删除' }));
    await flush();
    expect(m.called('delete_memory_file')).toEqual([{ path: '/home/u/MEMORY.md' }]);
    expect(note()).toHaveTextContent('✅ 已删除 MEMORY.md');
    expect(row()).toBeNull();
  });

  it('reports a refused delete', async () => {
    await withFiles([file('CLAUDE.md', 'x')], { delete_memory_file: () => Promise.reject('权限不足') });
    fireEvent.click(screen.getByRole('button', { name: '🗑 删除' }));
    await flush();
    expect(note()).toHaveTextContent('❌ 删除失败: 权限不足');
  });
});
