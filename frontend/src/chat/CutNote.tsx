/**
 * The note the backend puts where it cut an answer that outgrew what a turn
 * keeps. It ends the stored text, which the bubble draws only in part, so the
 * bubble says so where the drawn part ends, beside 显示更多, as well.
 */
export const ANSWER_CUT_NOTE = '\n\n[… 回答过长，已在 8 MiB 处截断]';

export function isCutAnswer(content: string): boolean {
  return content.endsWith(ANSWER_CUT_NOTE);
}

export function CutNote() {
  return (
    <div className="chat-cut-note" data-testid="chat-cut-note">
      {ANSWER_CUT_NOTE.trim()}
    </div>
  );
}
