import type { ReactElement } from 'react';
import type { DialogState } from '../context';
import { lazyComponent } from '../lib/lazy';

// No dialog is part of the first screen: each is fetched the first time it opens.
const QuickConfigDialog = lazyComponent(() => import('../models/QuickConfigDialog').then((m) => m.QuickConfigDialog));
const QuickSwitchDialog = lazyComponent(() => import('../models/QuickSwitchDialog').then((m) => m.QuickSwitchDialog));
const ThemeDialog = lazyComponent(() => import('../dialogs/ThemeDialog').then((m) => m.ThemeDialog));
const UpdateDialog = lazyComponent(() => import('../dialogs/UpdateDialog').then((m) => m.UpdateDialog));
const AboutDialog = lazyComponent(() => import('../dialogs/InfoDialogs').then((m) => m.AboutDialog));
const GuideDialog = lazyComponent(() => import('../dialogs/InfoDialogs').then((m) => m.GuideDialog));
const DonateDialog = lazyComponent(() => import('../dialogs/InfoDialogs').then((m) => m.DonateDialog));
const InstallToolsDialog = lazyComponent(() =>
  import('../dialogs/InstallToolsDialog').then((m) => m.InstallToolsDialog),
);
const DownloadDialogRoute = lazyComponent(() => import('../dialogs/DownloadDialog').then((m) => m.DownloadDialogRoute));
const DataDialog = lazyComponent(() => import('../dialogs/DataDialog').then((m) => m.DataDialog));
const CacheDialog = lazyComponent(() => import('../dialogs/CacheDialog').then((m) => m.CacheDialog));
const FeedbackDialog = lazyComponent(() => import('../dialogs/FeedbackDialog').then((m) => m.FeedbackDialog));
const SkillsDialog = lazyComponent(() => import('../skills/SkillsDialog').then((m) => m.SkillsDialog));
const BundledSkillsDialog = lazyComponent(() =>
  import('../skills/BundledSkillsDialog').then((m) => m.BundledSkillsDialog),
);
const McpDialog = lazyComponent(() => import('../mcp/McpDialog').then((m) => m.McpDialog));

// Dialog id -> element; a new id in DialogProps is a type error here until it has its case.
export function renderDialog(d: DialogState): ReactElement {
  switch (d.id) {
    case 'quick-config':
      return <QuickConfigDialog />;
    case 'quick-switch':
      return <QuickSwitchDialog />;
    case 'theme':
      return <ThemeDialog />;
    case 'update':
      return <UpdateDialog autoCheck={!!d.props?.autoCheck} />;
    case 'about':
      return <AboutDialog />;
    case 'guide':
      return <GuideDialog />;
    case 'donate':
      return <DonateDialog />;
    case 'install-tools':
      return <InstallToolsDialog />;
    case 'download':
      return <DownloadDialogRoute toolId={d.props?.toolId} />;
    case 'data':
      return <DataDialog />;
    case 'clear-cache':
      return <CacheDialog />;
    case 'feedback':
      return <FeedbackDialog />;
    case 'skills':
      return <SkillsDialog />;
    case 'bundled-skills':
      return <BundledSkillsDialog />;
    case 'mcp':
      return <McpDialog />;
  }
}
