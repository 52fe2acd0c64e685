// Runs every spec under specs/ (any *.mjs name), one file at a time: each
// starts its own program and display.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const filter = process.argv[2];
const specs = fs
  .readdirSync(path.join(here, 'specs'))
  .filter((f) => f.endsWith('.mjs') && (!filter || f.includes(filter)))
  .sort()
  .map((f) => path.join('specs', f));
if (specs.length === 0) {
  console.error('no specs found');
  process.exit(1);
}
const r = spawnSync(process.execPath, ['--test', '--test-concurrency=1', ...specs], {
  cwd: here,
  stdio: 'inherit',
});
process.exit(r.status ?? 1);
