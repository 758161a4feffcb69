// procs.mjs -- what cpu.mjs and floor.mjs share: a browser's CPU ticks from /proc (the browser
// and every process under it) and a static server of a folder on the loopback address.
import {spawn, spawnSync} from 'node:child_process';
import fs from 'node:fs';

export const tick = Number(spawnSync('getconf', ['CLK_TCK'], {encoding: 'utf8'}).stdout) || 100;

// CPU ticks of pid and all its descendants, now: their sum, how many, and each by pid and kind.
export function ticks(root) {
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

// The share of one core that root and its descendants used from a to b (two ticks() answers)
// over s seconds, in all and each by process.
export function shares(a, b, s) {
  const share = (v) => v / tick / s * 100;
  const each = [...b.each].map(([k, v]) => [k, share(v - (a.each.get(k) || 0))]).filter(([, v]) => v > 0);
  return {share: share(b.sum - a.sum), n: b.n, each};
}

// A static server of dir on a free port of the loopback address.
export async function serve(dir) {
  const server = spawn('python3', ['-u', '-m', 'http.server', '0', '--bind', '127.0.0.1', '-d', dir],
                       {stdio: ['ignore', 'pipe', 'ignore']});
  const port = await new Promise((resolve) => {
    let out = '';
    server.stdout.on('data', (d) => { out += d; const m = /port (\d+)/.exec(out); if (m) resolve(m[1]); });
  });
  return {server, port};
}

export const median = (v) => {
  const s = [...v].sort((x, y) => x - y);
  return (s[(s.length - 1) >> 1] + s[s.length >> 1]) / 2;
};

// Debian's chromium or firefox-esr through puppeteer, in a fresh profile of its own that
// close() removes; headed needs a display (xvfb-run).
export async function launch(kind, headed) {
  const puppeteer = (await import('puppeteer-core')).default;
  const os = await import('node:os'), path = await import('node:path');
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'flatspin-cpu-'));
  const exe = kind === 'firefox' ? '/usr/bin/firefox-esr' : '/usr/bin/chromium';
  const args = kind === 'firefox' ? [] : ['--no-first-run', '--disable-background-networking', '--disable-sync',
    '--disable-component-update', `--user-data-dir=${profile}`, ...(process.getuid() === 0 ? ['--no-sandbox'] : [])];
  const browser = await puppeteer.launch({browser: kind === 'firefox' ? 'firefox' : 'chrome', executablePath: exe,
                                          headless: !headed, args, defaultViewport: {width: 800, height: 634}});
  return {browser, pid: browser.process().pid, async close() {
    await browser.close();
    fs.rmSync(profile, {recursive: true, force: true});
  }};
}
