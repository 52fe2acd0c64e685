import { errorText } from '../bridge';
import {
  attachmentId,
  baseName,
  classify,
  imageDataUrl,
  placeholder,
  textAttachment,
  type PendingAttachment,
} from './attachments';
import { chatApi } from './chatApi';

export interface ReadOutcome {
  added: PendingAttachment[];
  failures: string[];
}

/** Turns picked or dropped paths into attachments; one unreadable file does not stop the rest. */
export async function readAttachments(paths: string[]): Promise<ReadOutcome> {
  const added: PendingAttachment[] = [];
  const failures: string[] = [];
  for (const path of paths) {
    const name = baseName(path);
    try {
      switch (classify(path)) {
        case 'image':
          added.push({
            id: attachmentId(),
            url: imageDataUrl(path, await chatApi.readFileBase64(path)),
            kind: 'image',
            name,
          });
          break;
        case 'text':
          added.push(textAttachment(name, await chatApi.readFileText(path)));
          break;
        case 'document':
          try {
            added.push(textAttachment(name, await chatApi.parseBinaryFile(path)));
          } catch (e) {
            added.push({ id: attachmentId(), url: placeholder(name, errorText(e)), kind: 'binary', name });
          }
          break;
        default:
          added.push({ id: attachmentId(), url: placeholder(name), kind: 'binary', name });
      }
    } catch (e) {
      failures.push(errorText(e));
    }
  }
  return { added, failures };
}

export function addedText(n: number): string {
  return n === 1 ? '已添加附件' : `已添加 ${n} 个附件`;
}
