// cpu.mjs -- the whole browser's CPU time while the page spins the knot, read from /proc:
// the browser and every process under it (renderer, GPU, utility), as a share of one core.
//   node cpu.mjs [chromium] [firefox] [SECONDS] [--runs N] [--site DIR]... [--headed] [--each]
// Needs build-web/site from scripts/build-web.sh, or the sites named (say, a build from before
// a change next to one from after). The runs take the sites and browsers in turn, so that a
// load that comes and goes on a shared machine weighs on all alike; the medians come last,
// with the machine's load average. Headed needs a display: xvfb-run.
import os from 'node:os';
import path from 'node:path';
import {fileURLToPath} from 'node:url';
import {launch, median, serve, shares, ticks} from './procs.mjs';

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

// One measurement: the browser's share of one core over the seconds while the knot spins.
async function measure(kind, port) {
  const b = await launch(kind, headed);
  try {
    const page = await b.browser.newPage();
    await page.goto(`http://127.0.0.1:${port}/?model=knot.bin`);
    await page.waitForFunction(() => flatspin.pictures > 50, {timeout: 20000});
    await new Promise((r) => setTimeout(r, 2000));
    const a = ticks(b.pid), p0 = await page.evaluate(() => flatspin.pictures), t0 = performance.now();
    await new Promise((r) => setTimeout(r, seconds * 1000));
    const z = ticks(b.pid), p1 = await page.evaluate(() => flatspin.pictures), t1 = performance.now();
    const s = (t1 - t0) / 1000;
    return {...shares(a, z, s), pictures: (p1 - p0) / s};
  } finally {
    await b.close();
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
console.log(`# medians (load average now ${load()}):`);
for (const [key, v] of got) console.log(`#   ${key}: ${median(v).toFixed(1)} % (${v.map((x) => x.toFixed(1)).join(', ')})`);
