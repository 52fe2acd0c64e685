import type { DialogState } from '../context';
import { useApp } from '../context';
import { renderDialog } from './dialogs';
import { Header } from './Header';
import { MenuRail } from './MenuRail';
import type { ViewId } from './viewIds';
import { VIEWS } from './views';

export function MainLayout({ dialog }: { dialog: DialogState | null }) {
  const app = useApp();
  const View = VIEWS[app.activeView as ViewId] ?? VIEWS.chat;
  return (
    <div className="main" data-testid="main">
      <Header />
      <div className="body">
        <MenuRail />
        <main className="content">
          <View key={`${app.activeView}:${app.activeTool}`} />
        </main>
      </div>
      {dialog && <div key={`${dialog.id}`}>{renderDialog(dialog)}</div>}
    </div>
  );
}
