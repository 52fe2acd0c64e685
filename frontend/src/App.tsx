import { useCallback, useEffect, useMemo, useReducer, useRef, useState } from 'react';
import { errorText, listen, type Unlisten } from './bridge';
import { chatApi, type ChatSession } from './chat/chatApi';
import { Toast } from './components/Toast';
import { AppContext, type AppContextValue, type DialogState, type DownloadProgress, type UpdateState } from './context';
import { updateApi } from './dialogs/updateApi';
import { isKnownView } from './layout/viewIds';
import { KEYS, readKey, writeKey } from './lib/storage';
import { entriesFromCache, installedIds } from './lib/tools';
import { lazyComponent } from './lib/lazy';
import { pageStart } from './lib/pageStart';
import { createStore } from './lib/store';
import { providersApi, type CliTool, type Provider } from './models/providersApi';
import { START, startReducer, type Phase } from './startup/phase';
import { startupApi, type DetectedTool } from './startup/startupApi';
import { Splash } from './startup/Splash';
import { Welcome } from './startup/Welcome';

// Only a first start shows these; a returning user goes from the splash to the main screen.
const Agreement = lazyComponent(() => import('./startup/Agreement').then((m) => m.Agreement));
const Detection = lazyComponent(() => import('./startup/Detection').then((m) => m.Detection));

// The main screen is fetched while the splash is up, so it is there when the splash ends.
const MainLayout = lazyComponent(() => import('./layout/MainLayout').then((m) => m.MainLayout));

export const SPLASH_MS = 7000;
const TOAST_MS = 5000;

/**
 * The view last shown, unless the renderer ended in it: what it drew then it
 * would draw again. Forgotten, so that the next start does not open it either.
 */
function initialView(): string {
  if (pageStart() !== 'fresh') {
    writeKey(KEYS.activeView, 'chat');
    return 'chat';
  }
  const v = readKey(KEYS.activeView);
  return isKnownView(v) ? v : 'chat';
}

/**
 * The newest session opens by itself, unless drawing it was cut short: a
 * renderer that died on it would die on it again at every start.
 */
function firstSession(list: ChatSession[]): string | null {
  const first = list[0]?.id ?? null;
  if (first !== null && first === readKey(KEYS.drawingSession)) {
    console.warn('[sessions] not reopening a session whose drawing did not finish:', first);
    return null;
  }
  return first;
}

const NO_UPDATE: UpdateState = { current: '', latest: '', downloadUrl: '', hasUpdate: false };

export function App() {
  const [start, dispatch] = useReducer(startReducer, START);
  const { phase, agreement, detectRunning } = start;

  const [detection, setDetectionState] = useState<DetectedTool[]>([]);
  const [tools, setTools] = useState<CliTool[]>([]);
  const [providers, setProviders] = useState<Provider[]>([]);
  const [activeTool, setActiveTool] = useState<string>(() => readKey(KEYS.activeTool) || 'claude-code');
  const [activeView, setActiveView] = useState<string>(initialView);
  const [sessions, setSessions] = useState<ChatSession[]>([]);
  const [currentSession, setCurrentSession] = useState<string | null>(null);
  const [dialog, setDialog] = useState<DialogState | null>(null);
  const [appVersion, setAppVersion] = useState('');
  const [update, setUpdate] = useState<UpdateState>(NO_UPDATE);
  // Toasts and download progress change often and are read by one component
  // each; kept outside the context, they re-render only those.
  const [toastText] = useState(() => createStore<string | null>(null));
  const [download] = useState(() => createStore<DownloadProgress | null>(null));
  const toastTimer = useRef<number | undefined>(undefined);

  const installed = useMemo(() => installedIds(detection), [detection]);

  const toast = useCallback(
    (text: string, ms: number = TOAST_MS) => {
      window.clearTimeout(toastTimer.current);
      toastText.set(text);
      toastTimer.current = window.setTimeout(() => toastText.set(null), ms);
    },
    [toastText],
  );

  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    const splashTimer = window.setTimeout(() => dispatch({ type: 'splash-over' }), SPLASH_MS);
    MainLayout.preload().catch((e) => console.error('[startup] main screen failed to load:', errorText(e)));
    void startCheck();

    const unlisteners: Promise<Unlisten | void>[] = [
      listen<DownloadProgress>('tarnwick_download_progress', (p) => download.set(p)).catch(() => undefined),
      listen<{ message?: string }>('tarnwick-toast', (p) => {
        if (p && typeof p.message === 'string') toast(p.message, TOAST_MS);
      }).catch(() => undefined),
    ];
    return () => {
      window.clearTimeout(splashTimer);
      window.clearTimeout(toastTimer.current);
      unlisteners.forEach((u) => void u.then((f) => f && f()));
    };
    // Start-up happens once per page (the started guard holds it to that);
    // `download` and `toast` never change identity.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  async function startCheck() {
    let next: Phase = 'welcome';
    try {
      const agreed = readKey(KEYS.riskAgreed) === 'true';
      const detected = await startupApi.hasDetectedBefore();
      console.log('[startup] risk agreed:', agreed, 'detected before:', detected);
      if (agreed) {
        let list: DetectedTool[];
        if (detected) {
          list = entriesFromCache(await startupApi.loadDetectionCache());
        } else {
          list = await startupApi.detectToolsDetail();
          await startupApi.saveDetectionCache(list.map((d) => [d.tool_id, d.installed]));
        }
        setDetectionState(list);
        const [t, p] = await Promise.all([providersApi.getCliTools(), providersApi.getProviders()]);
        setTools(t);
        setProviders(p);
        next = 'main';
      } else {
        if (detected) setDetectionState(entriesFromCache(await startupApi.loadDetectionCache()));
        const [t, p] = await Promise.all([providersApi.getCliTools(), providersApi.getProviders()]);
        setTools(t);
        setProviders(p);
      }
    } catch (e) {
      console.error('[startup] start check failed:', errorText(e));
      next = 'welcome';
    }
    dispatch({ type: 'check-done', next });
  }

  useEffect(() => {
    writeKey(KEYS.activeTool, activeTool);
  }, [activeTool]);

  // A reload can be asked for by a chat turn that ends after the user moved to
  // another tool, or overtaken by a later reload: only the latest answer for the
  // tool still active may replace the list.
  const activeToolRef = useRef(activeTool);
  activeToolRef.current = activeTool;
  const sessionsAsked = useRef(0);
  // Loaded from the stop page, the first list opens no session: the renderer
  // ended twice in a row, and what it was drawing may not have been marked.
  const openNone = useRef(pageStart() === 'from-stop');
  const reloadSessions = useCallback(async () => {
    const toolId = activeToolRef.current;
    const ask = ++sessionsAsked.current;
    try {
      const list = await chatApi.getChatSessions(toolId);
      if (ask !== sessionsAsked.current || toolId !== activeToolRef.current) return;
      const none = openNone.current;
      openNone.current = false;
      setSessions(list);
      setCurrentSession((cur) => (cur && list.some((s) => s.id === cur) ? cur : none ? null : firstSession(list)));
    } catch (e) {
      console.error('[sessions] get_chat_sessions failed:', errorText(e));
    }
  }, []);

  // A change of tool shows that tool's list.
  useEffect(() => {
    if (phase === 'main') void reloadSessions();
  }, [phase, activeTool, reloadSessions]);

  useEffect(() => {
    if (phase !== 'main') return;
    updateApi
      .getAppVersion()
      .then(setAppVersion)
      .catch((e) => console.error('[update] get_app_version failed:', errorText(e)));
  }, [phase]);

  const refreshAll = useCallback(async () => {
    const [t, p, d] = await Promise.all([
      providersApi.getCliTools(),
      providersApi.getProviders(),
      startupApi.detectToolsDetail(),
    ]);
    setTools(t);
    setProviders(p);
    setDetectionState(d);
  }, []);

  const selectTool = useCallback((id: string) => {
    setActiveTool(id);
    setActiveView('chat');
    writeKey(KEYS.activeView, 'chat');
  }, []);
  const setView = useCallback((id: string) => {
    setActiveView(id);
    writeKey(KEYS.activeView, id);
  }, []);
  const openDialog = useCallback<AppContextValue['openDialog']>(
    // The id and its props arrive as a pair the signature already checked.
    (id, props) => setDialog({ id, props } as DialogState),
    [],
  );
  const closeDialog = useCallback(() => setDialog(null), []);
  const showAgreement = useCallback(() => dispatch({ type: 'remind' }), []);

  const ctx = useMemo<AppContextValue>(
    () => ({
      tools,
      providers,
      detection,
      installed,
      activeTool,
      activeView,
      sessions,
      currentSession,
      appVersion,
      update,
      download,
      selectTool,
      setView,
      setCurrentSession,
      reloadSessions,
      setProviders,
      setTools,
      setDetection: setDetectionState,
      refreshAll,
      toast,
      openDialog,
      closeDialog,
      setUpdate,
      showAgreement,
    }),
    [
      tools,
      providers,
      detection,
      installed,
      activeTool,
      activeView,
      sessions,
      currentSession,
      appVersion,
      update,
      download,
      selectTool,
      setView,
      reloadSessions,
      refreshAll,
      toast,
      openDialog,
      closeDialog,
      showAgreement,
    ],
  );

  async function enterMain() {
    try {
      const [t, p] = await Promise.all([providersApi.getCliTools(), providersApi.getProviders()]);
      setTools(t);
      setProviders(p);
    } catch (e) {
      toast(`❌ 加载失败: ${errorText(e)}`);
    }
    dispatch({ type: 'enter-main' });
  }

  function accept() {
    writeKey(KEYS.riskAgreed, 'true');
    dispatch({ type: 'accept' });
  }

  function decline() {
    dispatch({ type: 'decline' });
    startupApi.exitApp().catch((e) => console.error('[exit_app] failed:', errorText(e)));
  }

  return (
    <AppContext.Provider value={ctx}>
      {phase === 'splash' && <Splash />}
      {phase === 'welcome' && <Welcome onStart={() => dispatch({ type: 'welcome-start' })} />}
      {phase === 'detecting' && (
        <Detection running={detectRunning} onFinished={setDetectionState} onNext={enterMain} toast={toast} />
      )}
      {phase === 'main' && <MainLayout dialog={dialog} />}
      {agreement && <Agreement onAccept={accept} onDecline={decline} />}
      <Toast text={toastText} />
    </AppContext.Provider>
  );
}
