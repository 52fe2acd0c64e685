import { useStore, type Store } from '../lib/store';

export function Toast({ text }: { text: Store<string | null> }) {
  const shown = useStore(text);
  if (!shown) return null;
  return (
    <div className="toast" role="status">
      {shown}
    </div>
  );
}
