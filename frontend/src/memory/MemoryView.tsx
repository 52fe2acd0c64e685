import { useCallback, useEffect, useState } from 'react';
import { errorText } from '../bridge';
import { Modal } from '../components/Modal';
import { useApp } from '../context';
import { memoryApi, type MemoryFile } from './memoryApi';
import { MEMORY_TOOLS } from '../lib/toolTable';
import { changeSummary, NO_CHANGE, searchLines, type LineHit } from './memoryText';
import './MemoryView.css';
import { SearchBox } from '../components/SearchBox';
import { PlainText } from '../chat/PlainText';

type Note = { kind: 'ok' | 'error' | 'info'; text: string } | null;

function noteOf(text: string): Note {
  const kind = text.startsWith('❌') ? 'error' : text.startsWith('⚠️') || text.startsWith('🤖') ? 'info' : 'ok';
  return { kind, text };
}

export function MemoryView() {
  const app = useApp();
  const toolId = app.activeTool;
  const supported = MEMORY_TOOLS.includes(toolId);
  const close = () => app.setView('chat');

  return (
    <Modal title={`🧠 记忆管理 — ${toolId}`} onClose={close} width={980} className="memory-modal">
      {supported ? <MemoryFiles toolId={toolId} /> : <p className="empty">该工具暂不支持记忆管理</p>}
    </Modal>
  );
}

function MemoryFiles({ toolId }: { toolId: string }) {
  const [files, setFiles] = useState<MemoryFile[]>([]);
  const [selected, setSelected] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  const [query, setQuery] = useState('');
  const [hits, setHits] = useState<LineHit[] | null>(null);
  const [draft, setDraft] = useState<string | null>(null);
  const [busy, setBusy] = useState<'save' | 'summary' | null>(null);
  const [note, setNote] = useState<Note>(null);

  const load = useCallback(
    async (keep?: string | null) => {
      try {
        const list = await memoryApi.getMemoryFiles(toolId);
        setFiles(list);
        setSelected((cur) => {
          const want = keep === undefined ? cur : keep;
          return want && list.some((f) => f.path === want) ? want : (list[0]?.path ?? null);
        });
      } catch (e) {
        setNote({ kind: 'error', text: `❌ 读取记忆文件失败: ${errorText(e)}` });
      } finally {
        setLoading(false);
      }
    },
    [toolId],
  );

  useEffect(() => {
    void load(null);
  }, [load]);

  const file = files.find((f) => f.path === selected) ?? null;

  function select(path: string) {
    if (path !== selected) setDraft(null);
    setSelected(path);
  }

  function search() {
    setHits(query.trim() ? searchLines(files, query) : null);
  }

  async function remove(f: MemoryFile) {
    if (!window.confirm(`确定删除记忆文件「${f.name}」吗？\n\n该操作不可恢复！`)) return;
    try {
      await memoryApi.deleteMemoryFile(f.path);
      if (f.path === selected) setDraft(null);
      setNote(noteOf(`✅ 已删除 ${f.name}`));
    } catch (e) {
      setNote(noteOf(`❌ 删除失败: ${errorText(e)}`));
    }
    await load();
  }

  async function summarize() {
    if (!file) return;
    setBusy('summary');
    try {
      const text = await memoryApi.summarizeMemoryFile(draft ?? file.content, toolId);
      setDraft(text);
      setNote(noteOf('🤖 AI 总结完成，请确认后保存'));
    } catch (e) {
      setNote(noteOf(`❌ AI 总结失败: ${errorText(e)}`));
    } finally {
      setBusy(null);
    }
  }

  async function save() {
    if (!file || draft === null) return;
    const summary = changeSummary(file.content, draft);
    if (summary === NO_CHANGE) {
      setNote(noteOf('⚠️ 内容无变化，已跳过保存'));
      return;
    }
    setBusy('save');
    try {
      await memoryApi.saveMemoryFile(file.path, draft);
      setDraft(null);
      setNote(noteOf(`✅ 保存成功（${summary}）`));
      await load(file.path);
    } catch (e) {
      // The draft stays so nothing typed is lost.
      setNote(noteOf(`❌ 保存失败: ${errorText(e)}`));
    } finally {
      setBusy(null);
    }
  }

  return (
    <div className="memory">
      <aside className="memory-side">
        <SearchBox
          label="搜索记忆"
          placeholder="搜索所有记忆文件..."
          value={query}
          onChange={setQuery}
          onSearch={search}
          button="🔍"
          buttonLabel="搜索"
        />
        {hits && (
          <ul className="memory-hits" aria-label="搜索结果">
            {hits.length === 0 && <li className="muted">无匹配</li>}
            {hits.map((h) => (
              <li key={`${h.path}:${h.line}`}>
                <button type="button" className="memory-hit" onClick={() => select(h.path)}>
                  <span className="mono">
                    {h.name}:{h.line}
                  </span>
                  <span className="memory-hit-text">{h.text}</span>
                </button>
              </li>
            ))}
          </ul>
        )}
        {loading ? (
          <p className="muted">加载中...</p>
        ) : (
          <ul className="memory-files">
            {files.map((f) => (
              <li key={f.path} className={`memory-file ${f.path === selected ? 'active' : ''}`} data-path={f.path}>
                <button type="button" className="memory-file-main" onClick={() => select(f.path)}>
                  <span className="memory-file-name">{f.name}</span>
                  <span className="muted">
                    {f.size}B · {f.modified}
                  </span>
                </button>
                <button type="button" className="btn btn-sm memory-delete" onClick={() => remove(f)}>
                  🗑 删除
                </button>
              </li>
            ))}
          </ul>
        )}
      </aside>
      <section className="memory-pane">
        {file ? (
          <>
            <div className="memory-pane-head">
              <div>
                <div className="memory-file-name">{file.name}</div>
                <div className="muted mono memory-path">{file.path}</div>
              </div>
              <div className="memory-actions">
                {draft === null && (
                  <button type="button" className="btn btn-sm" onClick={() => setDraft(file.content)}>
                    ✏️ 编辑
                  </button>
                )}
                <button type="button" className="btn btn-sm" disabled={busy !== null} onClick={summarize}>
                  {busy === 'summary' ? '总结中...' : '🤖 AI 总结'}
                </button>
                {draft !== null && (
                  <>
                    <button type="button" className="btn btn-sm btn-primary" disabled={busy !== null} onClick={save}>
                      {busy === 'save' ? '保存中...' : '💾 保存'}
                    </button>
                    <button
                      type="button"
                      className="btn btn-sm"
                      disabled={busy !== null}
                      onClick={() => setDraft(null)}
                    >
                      取消
                    </button>
                  </>
                )}
              </div>
            </div>
            {draft !== null ? (
              <textarea
                className="memory-editor mono"
                aria-label="编辑内容"
                value={draft}
                onChange={(e) => setDraft(e.target.value)}
              />
            ) : (
              // A file of megabytes in one element costs the engine seconds
              // and gigabytes of layout: pieces, and the rest on request.
              <PlainText key={file.path} className="memory-content mono" text={file.content || '(空文件)'} />
            )}
          </>
        ) : (
          !loading && <p className="empty">暂无记忆文件</p>
        )}
        {note && (
          <p className={`hint memory-note hint-${note.kind}`} role="note">
            {note.text}
          </p>
        )}
      </section>
    </div>
  );
}
