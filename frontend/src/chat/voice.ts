import { useEffect, useRef, useState } from 'react';

interface Recognition {
  continuous: boolean;
  interimResults: boolean;
  lang: string;
  onresult:
    ((e: { resultIndex: number; results: ArrayLike<{ isFinal: boolean; 0: { transcript: string } }> }) => void) | null;
  onerror: ((e: { error?: string }) => void) | null;
  onend: (() => void) | null;
  start(): void;
  stop(): void;
}
type RecognitionCtor = new () => Recognition;

export const VOICE_UNSUPPORTED = '当前浏览器不支持语音输入';

function recognitionCtor(): RecognitionCtor | undefined {
  const w = window as unknown as { SpeechRecognition?: RecognitionCtor; webkitSpeechRecognition?: RecognitionCtor };
  return w.SpeechRecognition ?? w.webkitSpeechRecognition;
}

/** Dictation into the input; the embedded engine usually has no recognition service, which reads as unsupported. */
export function useVoice(onPhrase: (text: string) => void, toast: (t: string, ms?: number) => void) {
  const [listening, setListening] = useState(false);
  const rec = useRef<Recognition | null>(null);
  const phrase = useRef(onPhrase);
  useEffect(() => {
    phrase.current = onPhrase;
  });

  useEffect(() => () => rec.current?.stop(), []);

  function toggle() {
    if (rec.current) {
      rec.current.stop();
      return;
    }
    const Ctor = recognitionCtor();
    if (!Ctor) {
      toast(VOICE_UNSUPPORTED, 2000);
      return;
    }
    try {
      const r = new Ctor();
      r.continuous = true;
      r.interimResults = true;
      r.lang = 'zh-CN';
      r.onresult = (e) => {
        for (let i = e.resultIndex; i < e.results.length; i++) {
          const res = e.results[i];
          if (res.isFinal) phrase.current(res[0].transcript);
        }
      };
      r.onerror = (e) => {
        if (e.error === 'not-allowed' || e.error === 'service-not-allowed' || e.error === 'network')
          toast(VOICE_UNSUPPORTED, 2000);
      };
      r.onend = () => {
        rec.current = null;
        setListening(false);
      };
      r.start();
      rec.current = r;
      setListening(true);
    } catch {
      rec.current = null;
      setListening(false);
      toast(VOICE_UNSUPPORTED, 2000);
    }
  }

  return { listening, toggle };
}
