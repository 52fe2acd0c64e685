import { useCallback, useEffect, useRef, useState } from 'react';
import { dialog, errorText, onFileDrop, type Unlisten } from '../bridge';
import { useApp } from '../context';
import { displayName } from '../lib/tools';
import { Composer } from './Composer';
import { Ledger, useUsage } from './usage';
import { MessageList } from './MessageList';
import { SessionHeader } from './SessionHeader';
import { ChatToolbar } from './Toolbar';
import { DIALOG_FILTERS, type PendingAttachment } from './attachments';
import { chatApi, currentAnnouncement, type Announcement, type InstalledSkill, type ToolApiConfig } from './chatApi';
import { fromStored, noProviderText, type DisplayMessage } from './messages';
import { addedText, readAttachments } from './readFiles';
import { dropSubscriptions, streamMessage } from './send';
import { SessionPicker } from './SessionPicker';
import { usableSkills } from './skills';
import { useVoice } from './voice';
import { skillsApi } from '../skills/skillsApi';
import { lazyComponent } from '../lib/lazy';
import './chat.css';

const ScreenshotCrop = lazyComponent(() => import('./ScreenshotCrop').then((m) => m.ScreenshotCrop));

const SKILLS_REFRESH_MS = 30_000;
const CAPTURE_MIN_LENGTH = 100;
const ACCESS_FAILED = 'API 配置加载失败: ';

export function ChatView() {
  const app = useApp();
  const toolId = app.activeTool;
  const tool = app.tools.find((t) => t.id === toolId);
  const toolName = tool?.name ?? displayName(toolId);
  const sessionId = app.currentSession;
  const session = app.sessions.find((s) => s.id === sessionId);

  const [messages, setMessages] = useState<DisplayMessage[]>([]);
  const [input, setInput] = useState('');
  const [attachments, setAttachments] = useState<PendingAttachment[]>([]);
  const [sending, setSending] = useState(false);
  const [errorLine, setErrorLine] = useState<string | null>(null);
  const [access, setAccess] = useState<ToolApiConfig | null>(null);
  const [announcement, setAnnouncement] = useState<Announcement | null>(null);
  const [shot, setShot] = useState<string | null>(null);
  const [ledger, setLedger] = useState(false);
  const accessRef = useRef<ToolApiConfig | null>(null);
  const installed = useRef<InstalledSkill[]>([]);
  const sendingRef = useRef(false);
  const unlisten = useRef<Unlisten[]>([]);
  const usage = useUsage(toolId, tool?.active_provider_id ?? null);
  const voice = useVoice((phrase) => setInput((v) => v + phrase), app.toast);

  const loadAccess = useCallback(async (): Promise<ToolApiConfig | null> => {
    try {
      const c = await chatApi.getToolApiConfig(toolId);
      const ok = c && typeof c === 'object' ? c : null;
      accessRef.current = ok;
      setAccess(ok);
      if (ok) setErrorLine((line) => (line?.startsWith(ACCESS_FAILED) ? null : line));
      return ok;
    } catch (e) {
      accessRef.current = null;
      setAccess(null);
      setErrorLine(`${ACCESS_FAILED}${errorText(e)}`);
      return null;
    }
  }, [toolId]);

  const loadSkills = useCallback(async (): Promise<InstalledSkill[]> => {
    try {
      installed.current = usableSkills(await skillsApi.getInstalledSkills());
    } catch (e) {
      console.error('[chat] get_installed_skills failed:', errorText(e));
    }
    return installed.current;
  }, []);

  // The provider can change under this view through the quick dialogs.
  useEffect(() => {
    void loadAccess();
  }, [loadAccess, tool?.active_provider_id]);

  useEffect(() => {
    void loadSkills();
    const timer = window.setInterval(() => void loadSkills(), SKILLS_REFRESH_MS);
    currentAnnouncement()
      .then((a) => setAnnouncement(a && typeof a === 'object' ? a : null))
      .catch((e) => console.error('[chat] get_announcement failed:', errorText(e)));
    chatApi.getTotalUsage().catch((e) => console.error('[chat] get_total_usage failed:', errorText(e)));
    return () => {
      window.clearInterval(timer);
      unlisten.current.forEach((u) => u());
      unlisten.current = [];
    };
  }, [loadSkills]);

  useEffect(() => {
    setMessages([]);
    if (!sessionId) return;
    let live = true;
    chatApi
      .getChatMessages(sessionId)
      .then((list) => live && setMessages(Array.isArray(list) ? list.map(fromStored) : []))
      .catch((e) => console.error('[chat] get_chat_messages failed:', errorText(e)));
    return () => {
      live = false;
    };
  }, [sessionId]);

  const { toast } = app;
  const attachPaths = useCallback(
    async (paths: string[]) => {
      if (paths.length === 0) return;
      const { added, failures } = await readAttachments(paths);
      if (added.length > 0) setAttachments((a) => [...a, ...added]);
      if (failures.length > 0) toast(`文件读取失败: ${failures.join('; ')}`, 3000);
      else toast(addedText(added.length), 2000);
    },
    [toast],
  );

  useEffect(() => {
    let off: Unlisten | null = null;
    let live = true;
    onFileDrop((paths) => void attachPaths(paths))
      .then((u) => (live ? (off = u) : u()))
      .catch((e) => console.error('[chat] file drop unavailable:', errorText(e)));
    return () => {
      live = false;
      off?.();
    };
  }, [attachPaths]);

  async function pickFiles() {
    try {
      const picked = await dialog.open({ multiple: true, filters: DIALOG_FILTERS });
      if (picked === null) return;
      await attachPaths(Array.isArray(picked) ? picked : [picked]);
    } catch (e) {
      app.toast(`文件读取失败: ${errorText(e)}`, 3000);
    }
  }

  async function screenshot() {
    app.toast('正在截图…', 2000);
    try {
      const url = await chatApi.captureImmediate();
      if (typeof url !== 'string' || url.length < CAPTURE_MIN_LENGTH) {
        app.toast('截图失败', 2000);
        return;
      }
      setShot(url);
    } catch (e) {
      console.error('[chat] capture failed:', errorText(e));
      app.toast('截图失败，请重试', 2000);
    }
  }

  async function newSession() {
    try {
      const s = await chatApi.createChatSession(toolId);
      app.setCurrentSession(s.id);
      await app.reloadSessions();
    } catch (e) {
      app.toast(`创建会话失败: ${errorText(e)}`);
    }
  }

  async function send() {
    const raw = input;
    const atts = attachments;
    if ((raw.trim() === '' && atts.length === 0) || !sessionId || sendingRef.current) return;
    sendingRef.current = true;

    // Checked before the input is cleared, so a send that cannot go keeps what was typed.
    const api0 = accessRef.current ?? (await loadAccess());
    if (!api0) {
      const text = noProviderText(toolId);
      setErrorLine(text);
      app.toast(text);
      sendingRef.current = false;
      return;
    }

    const text = raw.trim();
    setInput('');
    setAttachments([]);
    setSending(true);
    setErrorLine(null);

    try {
      await streamMessage({
        toolId,
        sessionId,
        text,
        atts,
        access: api0,
        installed: () => installed.current,
        loadSkills,
        setMessages,
        setErrorLine,
        refreshUsage: () => void usage.refresh(),
        unlisten,
      });
    } finally {
      sendingRef.current = false;
      setSending(false);
      dropSubscriptions(unlisten);
      // Once per turn, not per token: the stored messages change the session's
      // count, time and title in the lists.
      void app.reloadSessions();
    }
  }

  const toolbar = (
    <ChatToolbar
      toolId={toolId}
      input={usage.input}
      output={usage.output}
      cost={usage.cost(access?.model ?? '')}
      onView={app.setView}
      onLedger={() => setLedger(true)}
    />
  );
  const ledgerDialog = ledger && (
    <Ledger toolId={toolId} model={access?.model ?? ''} usage={usage} onClose={() => setLedger(false)} />
  );

  if (!sessionId) {
    return (
      <section className="view view-chat">
        <SessionPicker
          sessions={app.sessions}
          toolName={toolName}
          onNew={() => void newSession()}
          onPick={(id) => app.setCurrentSession(id)}
        />
        {toolbar}
        {ledgerDialog}
      </section>
    );
  }

  return (
    <section className="view view-chat">
      <SessionHeader
        sessionId={sessionId}
        title={session?.title ?? ''}
        announcement={announcement}
        onNew={() => void newSession()}
      />
      <MessageList sessionId={sessionId} messages={messages} toast={app.toast} onReEdit={setInput} />
      {errorLine && (
        <div className="chat-error-line err-text" data-testid="chat-error-line">
          {errorLine}
        </div>
      )}
      <Composer
        toolId={toolId}
        toolName={toolName}
        value={input}
        onChange={setInput}
        sending={sending}
        attachments={attachments}
        listening={voice.listening}
        onSend={() => void send()}
        onRemove={(id) => setAttachments((a) => a.filter((x) => x.id !== id))}
        onAttach={() => void pickFiles()}
        onScreenshot={() => void screenshot()}
        onVoice={voice.toggle}
        onSlash={(c) => c.view && app.setView(c.view)}
        toast={app.toast}
      />
      {toolbar}
      {ledgerDialog}
      {shot && (
        <ScreenshotCrop
          image={shot}
          onCancel={() => setShot(null)}
          onFail={() => {
            setShot(null);
            app.toast('裁剪失败', 2000);
          }}
          onDone={(png) => {
            setShot(null);
            setAttachments((a) => [...a, { id: `ss_${Date.now()}`, url: png, kind: 'image', name: '截图' }]);
            app.toast('截图已添加', 2000);
          }}
        />
      )}
    </section>
  );
}
