const CHUNK_LINES = 200;

/**
 * Text of many lines in parts the engine lays out only when they come into
 * view: an answer of 90,000 short lines otherwise costs seconds of layout.
 */
export function PlainText({ text, className = 'md-plain' }: { text: string; className?: string }) {
  const lines = text.split('\n');
  if (lines.length <= CHUNK_LINES) return <div className={className}>{text}</div>;
  const chunks: string[] = [];
  for (let i = 0; i < lines.length; i += CHUNK_LINES) {
    const end = Math.min(i + CHUNK_LINES, lines.length);
    chunks.push(lines.slice(i, end).join('\n') + (end < lines.length ? '\n' : ''));
  }
  return (
    <div className={className}>
      {chunks.map((c, i) => (
        <div key={i} className="md-chunk">
          {c}
        </div>
      ))}
    </div>
  );
}
