export type Phase = 'splash' | 'welcome' | 'detecting' | 'main';

/** Where the start of the program stands. */
export interface StartState {
  phase: Phase;
  /** The phase that follows the splash, decided by the start check. */
  next: Phase;
  splashOver: boolean;
  checkDone: boolean;
  /** 'first' runs the detection on accept; 'reminder' (after the about dialog) only records consent. */
  agreement: null | 'first' | 'reminder';
  detectRunning: boolean;
}

export type StartEvent =
  | { type: 'splash-over' }
  | { type: 'check-done'; next: Phase }
  | { type: 'welcome-start' }
  | { type: 'enter-main' }
  | { type: 'remind' }
  | { type: 'accept' }
  | { type: 'decline' };

export const START: StartState = {
  phase: 'splash',
  next: 'welcome',
  splashOver: false,
  checkDone: false,
  agreement: null,
  detectRunning: false,
};

// The splash ends only when both its time is over and the start check has answered.
function leaveSplash(s: StartState): StartState {
  return s.phase === 'splash' && s.splashOver && s.checkDone ? { ...s, phase: s.next } : s;
}

export function startReducer(s: StartState, e: StartEvent): StartState {
  switch (e.type) {
    case 'splash-over':
      return leaveSplash({ ...s, splashOver: true });
    case 'check-done':
      return leaveSplash({ ...s, checkDone: true, next: e.next });
    case 'welcome-start':
      return { ...s, phase: 'detecting', agreement: 'first' };
    case 'enter-main':
      return { ...s, phase: 'main' };
    case 'remind':
      return { ...s, agreement: 'reminder' };
    case 'accept':
      return { ...s, agreement: null, detectRunning: s.detectRunning || s.agreement === 'first' };
    case 'decline':
      return { ...s, agreement: null };
  }
}
