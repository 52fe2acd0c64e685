// Hostile attachments through the real program. While one command reads a
// document (parse_binary_file, read_file_text), a synchronous command
// (get_app_version) is sent every 50 ms; the longest wait for its answer is how
// long the window was blocked. The program's resident memory, with its PDF
// helper's while one runs, is sampled meanwhile: the peak above the level
// before the call is shown. Each case gets a fresh program.
//   node bench/documents_window.mjs BUILD_DIR FILES_DIR [CASE...]
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const [buildDir, filesDir, ...only] = process.argv.slice(2);
process.env.TARNWICK_BIN = path.resolve(buildDir, 'src', 'main', 'tarnwick');
const { startApp } = await import(path.join(here, '..', 'tests', 'e2e', 'harness.mjs'));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function rssKiB(pid) {
  try {
    return Number(fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+)/)[1]);
  } catch {
    return 0;
  }
}
// The program and its helper (a direct child named tarnwick-pdf-text).
function sampled(pid) {
  let kib = rssKiB(pid);
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid && comm.startsWith('tarnwick-pdf')) kib += rssKiB(Number(d));
    } catch {
      // ended meanwhile
    }
  }
  return kib;
}

const cases = [
  ['shared-string', 'parse_binary_file', 'shared-string.xlsx'],
  ['slide-runs', 'parse_binary_file', 'slide-runs.pptx'],
  ['docx-run', 'parse_binary_file', 'docx-run.docx'],
  ['docx-tag', 'parse_binary_file', 'docx-tag.docx'],
  ['empty-items', 'parse_binary_file', 'empty-items.xlsx'],
  ['pdf-blanks', 'parse_binary_file', 'blanks.pdf'],
  ['fifo-text', 'read_file_text', 'notes.txt'],
  ['fifo-docx', 'parse_binary_file', 'fifo.docx'],
  ['zero-link', 'read_file_base64', 'zero.txt'],
  ['long-xlsx', 'parse_binary_file', 'long.xlsx'],
  ['long-docx', 'parse_binary_file', 'long.docx'],
];

for (const [name, command, file] of cases) {
  if (only.length && !only.includes(name)) continue;
  const full = path.join(path.resolve(filesDir), file);
  const app = await startApp();
  try {
    await app.invoke('get_app_version');
    await sleep(1000);
    const pid = app.proc.pid;
    const base = rssKiB(pid);
    let peak = base;
    let done = false;
    let outcome;
    const started = Date.now();
    const call = app
      .invoke(command, { path: full })
      .then((v) => (outcome = { ok: true, v }))
      .catch((e) => (outcome = { ok: false, v: String(e.message || e) }))
      .finally(() => (done = true));
    const sampler = setInterval(() => (peak = Math.max(peak, sampled(pid))), 50);
    let blocked = 0;
    let unblocked = false;
    while (!done) {
      const t0 = Date.now();
      const probe = app.invoke('get_app_version');
      // A reader stuck on a FIFO waits for a writer: after 15 s one comes and goes.
      while (!(await Promise.race([probe.then(() => true), sleep(1000).then(() => false)]))) {
        if (file.startsWith('notes') || file.startsWith('fifo')) {
          if (!unblocked && Date.now() - started > 15000) {
            unblocked = true;
            fs.closeSync(fs.openSync(full, fs.constants.O_WRONLY | fs.constants.O_NONBLOCK));
          }
        }
      }
      blocked = Math.max(blocked, Date.now() - t0);
      await sleep(50);
    }
    await call;
    clearInterval(sampler);
    const ms = Date.now() - started;
    const text = outcome.ok ? `answer of ${Buffer.byteLength(outcome.v)} bytes` : `error: ${outcome.v.slice(0, 90)}`;
    console.log(
      `${name.padEnd(14)} ${command.padEnd(17)} took ${String(ms).padStart(6)} ms, window blocked ${String(blocked).padStart(6)} ms, ` +
        `peak +${Math.round((peak - base) / 1024)} MiB${unblocked ? ' (FIFO written to after 15 s)' : ''}; ${text}`,
    );
    if (name.startsWith('long-') && outcome.ok)
      fs.writeFileSync(path.join(filesDir, `${name}.answer.${path.basename(path.resolve(buildDir, '..'))}`), outcome.v);
  } finally {
    await app.stop();
  }
}
