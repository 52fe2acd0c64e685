import { fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { Overlay } from '../../src/overlay/Overlay';
import { applyInvoke, clearActive, emptyOverlay, fromRows, type OverlayState } from '../../src/overlay/overlayList';
import type { SkillInvoke } from '../../src/skills/skillsApi';
import { advance, flush, mockHost } from '../support/host';

const call = (id: number, slug: string, tool = 'claude-code'): SkillInvoke => ({
  id,
  skill_slug: slug,
  skill_name: slug.toUpperCase(),
  tool_id: tool,
  created_at: '2026-03-10T12:00:00',
});

function run(start: SkillInvoke[], events: SkillInvoke[]): OverlayState {
  let s: OverlayState = { entries: fromRows(start), active: [] };
  events.forEach((e, i) => (s = applyInvoke(s, e, `live:${i}`)));
  return s;
}

const ids = (s: OverlayState) => s.entries.map((e) => `${e.id}:${e.skill_slug}`);

describe('overlay list', () => {
  it.each<[string, SkillInvoke[], SkillInvoke[], string[], number]>([
    ['a known id is listed once', [call(1, 'a')], [call(1, 'a'), call(1, 'a')], ['1:a'], 1],
    ['a new id goes on top', [call(1, 'a')], [call(2, 'b')], ['2:b', '1:a'], 1],
    // Repeats within the log window arrive with id 0: they stand for the listed call.
    ['id 0 moves the same tool and skill to the top', [call(2, 'b'), call(1, 'a')], [call(0, 'a')], ['1:a', '2:b'], 1],
    ['repeated id 0 never duplicates', [call(1, 'a')], [call(0, 'a'), call(0, 'a'), call(0, 'a')], ['1:a'], 1],
    ['id 0 of another tool is its own entry', [call(1, 'a')], [call(0, 'a', 'codex')], ['0:a', '1:a'], 1],
    [
      'id 0 without a match is inserted once, then moved',
      [],
      [call(0, 'x'), call(3, 'y'), call(0, 'x')],
      ['0:x', '3:y'],
      2,
    ],
  ])('%s', (_name, start, events, want, activeCount) => {
    const s = run(start, events);
    expect(ids(s)).toEqual(want);
    expect(s.active).toHaveLength(activeCount);
    expect(s.active).toContain(s.entries[0].key);
  });

  it('keeps 100 entries, pushing out the oldest', () => {
    const start = Array.from({ length: 100 }, (_, i) => call(100 - i, `s${100 - i}`));
    const s = run(start, [call(101, 's101')]);
    expect(s.entries).toHaveLength(100);
    expect(s.entries[0].id).toBe(101);
    expect(s.entries.some((e) => e.id === 1)).toBe(false);
  });

  it('clears every mark when the chat finishes', () => {
    const s = clearActive(run([], [call(1, 'a'), call(2, 'b')]));
    expect(s.active).toEqual([]);
    expect(ids(s)).toEqual(['2:b', '1:a']);
    expect(emptyOverlay.entries).toEqual([]);
  });
});

describe('overlay view', () => {
  it('loads, dedupes, reacts to events and controls its window', async () => {
    let rows: SkillInvoke[] = [{ ...call(1, 'a'), created_at: '2026-03-10 11:00:00' }];
    const m = mockHost({
      get_recent_skill_invokes: () => rows,
      dedup_skill_invoke_log_all: () => {
        rows = [...rows, { ...call(7, 'z'), skill_name: '' }];
        return 2;
      },
    });
    window.history.replaceState(null, '', '/?window=skill-overlay');
    render(<Overlay />);
    await flush();
    expect(m.called('get_recent_skill_invokes')).toEqual([{ limit: 50 }, { limit: 50 }]);
    expect(m.called('dedup_skill_invoke_log_all')).toEqual([{}]);
    expect(console.log).toHaveBeenCalledWith('[skill-overlay] deduped:', 2, 'rows');
    expect(m.host.window.setFocus).toHaveBeenCalled();
    expect(screen.getAllByTestId('overlay-item')).toHaveLength(2);
    expect(screen.getByText('z')).toBeInTheDocument();

    m.emit('skill-invoked', call(0, 'a'));
    const first = screen.getAllByTestId('overlay-item')[0];
    expect(first).toHaveClass('active');
    expect(within(first).getByText('⚡')).toBeInTheDocument();
    expect(within(first).getByText('Claude Code')).toBeInTheDocument();
    expect(screen.getAllByTestId('overlay-item')).toHaveLength(2);

    m.emit('chat-finished', {});
    expect(screen.queryByText('⚡')).toBeNull();

    fireEvent.mouseDown(screen.getByText('技能调用记录'));
    expect(m.host.window.startDragging).toHaveBeenCalledTimes(1);
    fireEvent.mouseDown(screen.getByRole('button', { name: '关闭' }));
    expect(m.host.window.startDragging).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole('button', { name: '关闭' }));
    expect(m.host.window.close).toHaveBeenCalled();
  });

  it('shows the empty text and survives a failing window', async () => {
    const m = mockHost({ get_recent_skill_invokes: () => [], dedup_skill_invoke_log_all: () => 0 });
    m.host.window.setFocus = () => Promise.reject('no window');
    render(<Overlay />);
    await advance(10);
    expect(screen.getByText('暂无调用记录')).toBeInTheDocument();
    expect(m.called('get_recent_skill_invokes')).toHaveLength(1);
    m.emit('skill-invoked', { ...call(5, 'q', 'mystery-tool') });
    expect(screen.getByText('mystery-tool')).toBeInTheDocument();
  });
});
