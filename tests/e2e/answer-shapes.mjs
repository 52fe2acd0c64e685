// Stored answers that cost the page's markdown renderer far more than their
// length suggests, and one long answer of the kind real documents make. Used
// by the chat spec and by bench/chat_answers.mjs.
import fs from 'node:fs';
import path from 'node:path';

import { repoRoot } from './harness.mjs';

// A GFM table pads every row to the header's width.
export function paddedTable(columns, rows) {
  return `|${'a|'.repeat(columns)}\n|${'-|'.repeat(columns)}\n${'a\n'.repeat(rows)}`;
}

// An option table as a command-line tool documents itself: `rows` rows of
// three columns, about 100 characters each.
export function optionTable(rows) {
  const lines = ['| 选项 | 默认值 | 说明 |', '| --- | --- | --- |'];
  for (let i = 0; i < rows; i++) {
    lines.push(`| \`--option-${i}\` | \`${i % 7 === 0 ? 'true' : i}\` | 第 ${i} 个选项：设置 **行为** 与 [文档](https://example.invalid/o${i}) 中所说的值。 |`);
  }
  return lines.join('\n');
}

// `n` short answers of a few blocks, each with something that is only drawn as markdown.
export function manyShortAnswers(n) {
  return Array.from({ length: n }, (_, i) => `第 ${i} 个回答：**粗体** 与 \`code\`。\n\n- 一\n- 二`);
}

export const HOSTILE_SHAPES = [
  { name: 'table 600×600', text: paddedTable(600, 600) },
  // A backtick in a backtick fence's info string makes it no fence.
  { name: 'fake fence + 30,000 [a](', text: '```x`\n' + '[a]('.repeat(30000) },
  { name: 'setext headings 179 KB', text: 'a\n=\n'.repeat(44750) },
  { name: '99 blocks of 1,000 *a', text: ('*a'.repeat(1000) + '\n\n').repeat(99) },
  { name: '66,000 paragraphs', text: 'a\n\n'.repeat(66000) },
  { name: '5,000 quotes 32 deep', text: ('>'.repeat(32) + ' a\n\n').repeat(5000) },
];

// The largest real document at hand, about 198,000 characters of tables,
// lists and code: a package's readme that is one long property table,
// followed by the start of Node's stream documentation (nodejs-doc). Null
// when either file is missing.
export function realDocument(limit = 198000) {
  const table = path.join(repoRoot, 'frontend', 'node_modules', 'property-information', 'readme.md');
  const docs = '/usr/share/doc/nodejs/api/stream.md';
  if (!fs.existsSync(table) || !fs.existsSync(docs)) return null;
  const text = `${fs.readFileSync(table, 'utf8')}\n\n${fs.readFileSync(docs, 'utf8')}`;
  // Cut before a heading, so no code block is left open.
  const cut = text.lastIndexOf('\n#', limit);
  return text.slice(0, cut);
}
