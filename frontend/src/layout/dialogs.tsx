import type { ReactElement } from 'react';
import type { DialogState } from '../context';
import { CacheDialog } from '../dialogs/CacheDialog';
import { DataDialog } from '../dialogs/DataDialog';
import { DownloadDialogRoute } from '../dialogs/DownloadDialog';
import { FeedbackDialog } from '../dialogs/FeedbackDialog';
import { InstallToolsDialog } from '../dialogs/InstallToolsDialog';
import { AboutDialog, DonateDialog, GuideDialog } from '../dialogs/InfoDialogs';
import { PendingDialog } from '../dialogs/PendingDialog';
import { ThemeDialog } from '../dialogs/ThemeDialog';
import { UpdateDialog } from '../dialogs/UpdateDialog';
import { McpDialog } from '../mcp/McpDialog';
import { QuickConfigDialog } from '../models/QuickConfigDialog';
import { QuickSwitchDialog } from '../models/QuickSwitchDialog';
import { BundledSkillsDialog } from '../skills/BundledSkillsDialog';
import { SkillsDialog } from '../skills/SkillsDialog';

// Dialog id -> element. Dialogs that arrive later take their place here.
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
      return <DownloadDialogRoute toolId={typeof d.props?.toolId === 'string' ? d.props.toolId : undefined} />;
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
    default:
      return <PendingDialog id={d.id} />;
  }
}
