// cpu.mjs -- the whole browser's CPU time while the page spins the knot, read from /proc:
// the browser and every process under it (renderer, GPU, utility), as a share of one core.
//   node cpu.mjs [chromium|firefox] [seconds] [--headed]   (headed needs a display: xvfb-run)
// Needs build-web/site from scripts/build-web.sh.
import {spawn, spawnSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {fileURLToPath} from 'node:url';
import puppeteer from 'puppeteer-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const site = path.resolve(here, '../../build-web/site');
const kind = process.argv[2] || 'chromium';
const seconds = Number(process.argv[3] || 10);
const headed = process.argv.includes('--headed');
const tick = Number(spawnSync('getconf', ['CLK_TCK'], {encoding: 'utf8'}).stdout) || 100;

// CPU ticks of pid and all its descendants, now.
function ticks(root) {
  const kids = new Map(), own = new Map(), name = new Map();
  for (const p of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(p)) continue;
    let s;
    try { s = fs.readFileSync(`/proc/${p}/stat`, 'utf8'); } catch { continue; }
    const f = s.slice(s.lastIndexOf(')') + 2).split(' ');
    const ppid = Number(f[1]);
    own.set(Number(p), Number(f[11]) + Number(f[12]));
    let cmd = '';
    try { cmd = fs.readFileSync(`/proc/${p}/cmdline`, 'utf8'); } catch { /* gone */ }
    name.set(Number(p), (/--type=([a-z-]+)/.exec(cmd) || [, s.slice(s.indexOf('(') + 1, s.lastIndexOf(')'))])[1]);
    if (!kids.has(ppid)) kids.set(ppid, []);
    kids.get(ppid).push(Number(p));
  }
  let sum = 0, n = 0;
  const each = new Map();
  for (const todo = [root]; todo.length;) {
    const p = todo.pop();
    sum += own.get(p) || 0;
    each.set(`${p} ${name.get(p)}`, own.get(p) || 0);
    n++;
    todo.push(...(kids.get(p) || []));
  }
  return {sum, n, each};
}

const server = spawn('python3', ['-u', '-m', 'http.server', '0', '--bind', '127.0.0.1', '-d', site],
                     {stdio: ['ignore', 'pipe', 'ignore']});
const port = await new Promise((resolve) => {
  let out = '';
  server.stdout.on('data', (d) => { out += d; const m = /port (\d+)/.exec(out); if (m) resolve(m[1]); });
});
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'flatspin-cpu-'));
const exe = kind === 'firefox' ? '/usr/bin/firefox-esr' : '/usr/bin/chromium';
const args = kind === 'firefox' ? [] : ['--no-first-run', '--disable-background-networking', '--disable-sync',
  '--disable-component-update', `--user-data-dir=${profile}`, ...(process.getuid() === 0 ? ['--no-sandbox'] : [])];
const browser = await puppeteer.launch({browser: kind === 'firefox' ? 'firefox' : 'chrome', executablePath: exe,
                                        headless: !headed, args, defaultViewport: {width: 800, height: 634}});
const page = await browser.newPage();
await page.goto(`http://127.0.0.1:${port}/?model=knot.bin`);
await page.waitForFunction(() => flatspin.pictures > 50, {timeout: 20000});
await new Promise((r) => setTimeout(r, 2000));
const pid = browser.process().pid;
const a = ticks(pid), p0 = await page.evaluate(() => flatspin.pictures), t0 = performance.now();
await new Promise((r) => setTimeout(r, seconds * 1000));
const b = ticks(pid), p1 = await page.evaluate(() => flatspin.pictures), t1 = performance.now();
const share = (b.sum - a.sum) / tick / ((t1 - t0) / 1000) * 100;
console.log(`${kind}${headed ? ' (headed)' : ' (headless)'}: ${share.toFixed(1)} % of one core over ` +
            `${seconds} s in ${b.n} processes, ${((p1 - p0) / ((t1 - t0) / 1000)).toFixed(1)} pictures a second`);
if (process.argv.includes('--each'))
  for (const [k, v] of b.each) if (v - (a.each.get(k) || 0) > 0) console.log(`  ${k}: ${((v - (a.each.get(k) || 0)) / tick / ((t1 - t0) / 1000) * 100).toFixed(1)} %`);
await browser.close();
server.kill();
fs.rmSync(profile, {recursive: true, force: true});
