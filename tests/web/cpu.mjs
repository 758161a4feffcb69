// cpu.mjs -- the whole browser's CPU time while the page spins the knot, read from /proc:
// the browser and every process under it (renderer, GPU, utility), as a share of one core.
//   node cpu.mjs [chromium] [firefox] [SECONDS] [--runs N] [--site DIR]... [--headed] [--each]
// Needs build-web/site from scripts/build-web.sh, or the sites named (say, a build from before
// a change next to one from after). The runs take the sites and browsers in turn, so that a
// load that comes and goes on a shared machine weighs on all alike; the medians come last,
// with the machine's load average. Headed needs a display: xvfb-run.
import {spawn, spawnSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {fileURLToPath} from 'node:url';
import puppeteer from 'puppeteer-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const argv = process.argv.slice(2);
const kinds = argv.filter((a) => a === 'chromium' || a === 'firefox');
const option = (name) => argv.flatMap((a, i) => (a === name && i + 1 < argv.length ? [argv[i + 1]] : []));
const seconds = Number(argv.find((a, i) => /^[0-9.]+$/.test(a) && !['--runs'].includes(argv[i - 1])) || 10);
const runs = Number(option('--runs')[0] || 1);
const sites = option('--site').map((s) => path.resolve(s));
if (!sites.length) sites.push(path.resolve(here, '../../build-web/site'));
if (!kinds.length) kinds.push('chromium');
const headed = argv.includes('--headed');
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

// A static server of dir on a free port of the loopback address.
async function serve(dir) {
  const server = spawn('python3', ['-u', '-m', 'http.server', '0', '--bind', '127.0.0.1', '-d', dir],
                       {stdio: ['ignore', 'pipe', 'ignore']});
  const port = await new Promise((resolve) => {
    let out = '';
    server.stdout.on('data', (d) => { out += d; const m = /port (\d+)/.exec(out); if (m) resolve(m[1]); });
  });
  return {server, port};
}

// One measurement: the browser's share of one core over the seconds while the knot spins.
async function measure(kind, port) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'flatspin-cpu-'));
  const exe = kind === 'firefox' ? '/usr/bin/firefox-esr' : '/usr/bin/chromium';
  const args = kind === 'firefox' ? [] : ['--no-first-run', '--disable-background-networking', '--disable-sync',
    '--disable-component-update', `--user-data-dir=${profile}`, ...(process.getuid() === 0 ? ['--no-sandbox'] : [])];
  const browser = await puppeteer.launch({browser: kind === 'firefox' ? 'firefox' : 'chrome', executablePath: exe,
                                          headless: !headed, args, defaultViewport: {width: 800, height: 634}});
  try {
    const page = await browser.newPage();
    await page.goto(`http://127.0.0.1:${port}/?model=knot.bin`);
    await page.waitForFunction(() => flatspin.pictures > 50, {timeout: 20000});
    await new Promise((r) => setTimeout(r, 2000));
    const pid = browser.process().pid;
    const a = ticks(pid), p0 = await page.evaluate(() => flatspin.pictures), t0 = performance.now();
    await new Promise((r) => setTimeout(r, seconds * 1000));
    const b = ticks(pid), p1 = await page.evaluate(() => flatspin.pictures), t1 = performance.now();
    const s = (t1 - t0) / 1000, share = (v) => v / tick / s * 100;
    const each = [...b.each].map(([k, v]) => [k, share(v - (a.each.get(k) || 0))]).filter(([, v]) => v > 0);
    return {share: share(b.sum - a.sum), n: b.n, pictures: (p1 - p0) / s, each};
  } finally {
    await browser.close();
    fs.rmSync(profile, {recursive: true, force: true});
  }
}

const load = () => os.loadavg().map((l) => l.toFixed(1)).join(' ');
console.log(`# ${os.cpus().length} cores, load average ${load()}; ${runs} run(s) of ${seconds} s, ` +
            `${headed ? 'headed' : 'headless'}`);
const served = [];
for (const s of sites) served.push(await serve(s));
const got = new Map();
try {
  for (let r = 0; r < runs; r++) {
    for (const [i, site] of sites.entries()) {
      for (const kind of kinds) {
        const m = await measure(kind, served[i].port);
        const key = `${kind} ${site}`;
        if (!got.has(key)) got.set(key, []);
        got.get(key).push(m.share);
        console.log(`${kind}: ${m.share.toFixed(1)} % of one core in ${m.n} processes, ` +
                    `${m.pictures.toFixed(1)} pictures a second (${site})`);
        if (argv.includes('--each')) for (const [k, v] of m.each) console.log(`  ${k}: ${v.toFixed(1)} %`);
      }
    }
  }
} finally {
  for (const s of served) s.server.kill();
}
const median = (v) => { const s = [...v].sort((x, y) => x - y); return (s[(s.length - 1) >> 1] + s[s.length >> 1]) / 2; };
console.log(`# medians (load average now ${load()}):`);
for (const [key, v] of got) console.log(`#   ${key}: ${median(v).toFixed(1)} % (${v.map((x) => x.toFixed(1)).join(', ')})`);
