// page.mjs -- the web page's tests in a real browser (Debian's chromium or firefox-esr,
// headless), the same table in each (chromium.test.mjs and firefox.test.mjs, which run side
// by side, pick the browser): its pictures against the recorder's raw frames, the picture rate,
// keys, taps and exits, the user's model files, the URL parameters, the canvas's and the
// toolbar's fit, the GIF against the recorder's, mesh files converted in the page against the
// converter's model files, the single file opened from disk and what the page says when it
// cannot load. Needs build-web/ from build-web.sh.
import {describe, test, before, after} from 'node:test';
import assert from 'node:assert/strict';
import {spawn, spawnSync} from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import {fileURLToPath, pathToFileURL} from 'node:url';
import puppeteer from 'puppeteer-core';
import {meshTable, oneTriangle} from './meshes.mjs';

// From the module's URL, not import.meta.dirname: Debian 12's Node 18 has no such field.
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const site = path.join(root, 'build-web/site');
const single = path.join(root, 'build-web/flatspin.html');
const record = path.join(root, 'build-web/host/flatspin-record');
const convert = path.join(root, 'build-web/host/flatspin-convert');
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'flatspin-web-'));
const wait = {timeout: 20000};  // every wait is bounded, with room for a loaded machine

let server, base, odd, oddBase, browser;

// The site served as a person would serve it, one folder down so that a request outside the
// site's folder would show; the port is the one the server reports.
async function serve() {
  server = spawn('python3', ['-u', '-m', 'http.server', '0', '--bind', '127.0.0.1', '-d', path.dirname(site)],
                 {stdio: ['ignore', 'pipe', 'ignore']});
  const port = await new Promise((resolve, reject) => {
    const t = setTimeout(() => reject(new Error('the file server did not start')), 10000);
    let out = '';
    server.stdout.on('data', (d) => {
      out += d;
      const m = /port (\d+)/.exec(out);
      if (m) { clearTimeout(t); resolve(m[1]); }
    });
  });
  base = `http://127.0.0.1:${port}/${path.basename(site)}/`;
}

// Servers that do what python's does not: /plain/ is the site with .wasm given no type of its
// own, /nowasm/ the site without flatspin.wasm; endless.bin never ends and gives no length,
// big.bin says it is 100 MiB long. sent counts the bytes those two sent.
const sent = {endless: 0, big: 0};
function serveOdd() {
  const types = {'.html': 'text/html', '.js': 'text/javascript', '.json': 'application/json'};
  odd = http.createServer((req, res) => {
    const m = /^\/(plain|nowasm)\/([\w./-]*)$/.exec(new URL(req.url, 'http://x').pathname);
    const name = m && (m[2] || 'index.html');
    if (name && name.startsWith('meshes/') && !name.includes('..') && fs.existsSync(path.join(tmp, name))) {
      res.writeHead(200, {'content-type': 'application/octet-stream'});
      res.end(fs.readFileSync(path.join(tmp, name)));
      return;
    }
    if (name === 'endless.bin' || name === 'big.bin' || name === 'big.stl') {
      const chunk = Buffer.alloc(65536);
      let left = name === 'big.bin' ? 100 << 20 : name === 'big.stl' ? 600 << 20 : Infinity;
      res.writeHead(200, {'content-type': 'application/octet-stream',
                          ...(name !== 'endless.bin' ? {'content-length': String(left)} : {})});
      const more = () => {
        while (left > 0 && !res.destroyed) {
          const c = left < chunk.length ? chunk.subarray(0, left) : chunk;
          left -= c.length;
          sent[name === 'endless.bin' ? 'endless' : 'big'] += c.length;
          if (!res.write(c)) { res.once('drain', more); return; }
        }
        if (left <= 0) res.end();
      };
      res.on('close', () => { left = 0; });
      more();
      return;
    }
    const file = name && path.join(site, name);
    if (!file || name.includes('..') || (m[1] === 'nowasm' && name === 'flatspin.wasm') ||
        !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, {'content-type': types[path.extname(file)] || 'application/octet-stream'});
    res.end(fs.readFileSync(file));
  });
  return new Promise((resolve) => odd.listen(0, '127.0.0.1', () => {
    oddBase = `http://127.0.0.1:${odd.address().port}/`;
    resolve();
  }));
}

before(async () => {
  await serve();
  await serveOdd();
});

after(() => {
  server?.kill();
  odd?.close();
  fs.rmSync(tmp, {recursive: true, force: true});
});

const which = (cmd) => spawnSync('sh', ['-c', `command -v ${cmd}`], {encoding: 'utf8'}).stdout.trim();

async function launch(kind) {
  if (kind === 'firefox') {
    return puppeteer.launch({browser: 'firefox', executablePath: which('firefox-esr') || which('firefox'),
                             headless: true, defaultViewport: {width: 800, height: 634},
                             extraPrefsFirefox: {'browser.download.dir': tmp}});
  }
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    `--user-data-dir=${fs.mkdtempSync(path.join(tmp, 'profile-'))}`];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  return puppeteer.launch({executablePath: which('chromium'), headless: true, args,
                           defaultViewport: {width: 800, height: 634}});
}

// A page that keeps every picture the program copies, and every URL it asks for.
async function open(query = '', at = base) {
  const page = await browser.newPage();
  const asked = [];
  page.on('request', (r) => { if (!r.url().startsWith('data:')) asked.push(r.url()); });
  await page.evaluateOnNewDocument(() => {
    window.kept = [];
    window.refreshes = [];
    window.exits = 0;
    addEventListener('flatspin-exit', () => window.exits++);
    addEventListener('flatspin-picture', () => {
      window.kept.push(flatspin.lastPicture());
      if (window.kept.length === 1) window.firstAt = performance.now();
    });
    addEventListener('flatspin-refresh', () => window.refreshes.push(performance.now()));
  });
  await page.goto(at + query);
  return {page, asked};
}

const exited = (page, timeout = wait.timeout) =>
  page.waitForFunction(() => flatspin.exited !== null, {timeout})
    .then(() => page.evaluate(() => flatspin.exited));

const sha = (b) => crypto.createHash('sha256').update(b).digest('hex');

// The recorder's raw frames and spin line for a model, clock and count.
function recorded(model, time, frames) {
  const dir = fs.mkdtempSync(path.join(tmp, 'raw-'));
  const r = spawnSync(record, [model, '--time', String(time), '--frames', String(frames), '--raw', dir],
                      {encoding: 'utf8'});
  assert.equal(r.status, 0, r.stderr);
  const raw = fs.readdirSync(dir).sort().map((f) => fs.readFileSync(path.join(dir, f)));
  return {raw, spin: r.stderr.split('\n')[0]};
}

// What flatspin-convert makes of a mesh file with its defaults: the model file's bytes, or
// its reason; and its notes (without the last, which names the file it wrote).
function converted(file) {
  const out = path.join(fs.mkdtempSync(path.join(tmp, 'conv-')), 'm.bin');
  const r = spawnSync(convert, [file, out], {encoding: 'utf8'});
  const lines = r.stderr.split('\n').filter((l) => l).map((l) => l.replace(/^flatspin-convert: /, ''));
  if (r.status !== 0) return {img: null, why: lines[lines.length - 1], notes: lines.slice(0, -1)};
  return {img: fs.readFileSync(out), notes: lines.slice(0, -1)};
}

// A small solid of the test's own: a tetrahedron, faces turned outward.
function tetraFile() {
  const f = [4, 0, 60, 0, 57, -30, -30, -57, -30, -30, 0, -30, 50,
             4, 0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3];
  return Buffer.from(new Float32Array(f).buffer);
}

// The served site's script and WebAssembly stay within the budget the README promises.
test('the site\'s script and WebAssembly together are under 400 KB', () => {
  const files = fs.readdirSync(site).filter((f) => /\.(js|wasm)$/.test(f));
  assert.ok(files.includes('flatspin.wasm') && files.includes('flatspin-convert.wasm'), files.join());
  const total = files.reduce((n, f) => n + fs.statSync(path.join(site, f)).size, 0);
  assert.ok(total < 400000, `${files.join(', ')}: ${total} bytes`);
});

// The table in one browser, kind 'chromium' or 'firefox'.
export function suite(kind) {
  describe(kind, () => {
    before(async () => { browser = await launch(kind); });
    after(async () => { await browser?.close(); });

    test('the pictures of every bundled model equal the recorder\'s raw frames', async () => {
      const names = JSON.parse(fs.readFileSync(path.join(site, 'models/models.json'), 'utf8'));
      assert.ok(names.length >= 7, names.join());
      // Clocks at both ends of 16 bits (the seed is the clock's low half) and past them.
      const clocks = [0, 1, 65535, 86400, 1700000000, 4294967295, 123457];
      for (const [k, name] of names.entries()) {
        // The most faces spin longest, so that any float step done differently adds up.
        const time = clocks[k % clocks.length], frames = name === 'knot.bin' ? 400 : 40 + 7 * k;
        const want = recorded(path.join(site, 'models', name), time, frames);
        const {page, asked} = await open(`?model=${name}&time=${time}&frames=${frames}`);
        assert.equal(await exited(page, wait.timeout + 100 * frames), 0, name);
        const got = await page.evaluate(async () => ({
          n: flatspin.pictures, log: flatspin.log,
          sums: await Promise.all(window.kept.map(async (p) =>
            Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', p)),
                       (b) => b.toString(16).padStart(2, '0')).join(''))),
        }));
        assert.equal(got.n, frames, name);
        assert.deepEqual(got.log, [want.spin], name);
        assert.equal(got.sums.length, want.raw.length, name);
        for (let i = 0; i < frames; i++) {
          if (got.sums[i] === sha(want.raw[i])) continue;
          const pic = await page.evaluate((i) => Array.from(window.kept[i]), i);
          let off = 0;
          for (let j = 0; j < pic.length; j++) off += pic[j] !== want.raw[i][j];
          assert.fail(`${name} at ${time}: picture ${i} differs from the recorder's in ${off} pixels`);
        }
        for (const u of asked) assert.ok(u.startsWith(base), `asked outside the site: ${u}`);
        await page.close();
      }
    });

    test('pictures come at the program\'s pace, refreshes at the display\'s 70 a second', async () => {
      const {page} = await open('?model=cube.bin');
      await page.waitForFunction(() => window.kept.length > 0, wait);
      const first = await page.evaluate(() => window.firstAt);
      await new Promise((r) => setTimeout(r, 2000));
      const m = await page.evaluate(() => {
        const r = window.refreshes.filter((at) => at > window.firstAt), t = performance.now();
        return {pictures: flatspin.pictures, since: t - window.firstAt, count: r.length,
                refresh: (r.length - 1) / ((r[r.length - 1] - r[0]) / 1000)};
      });
      const rate = m.pictures / (m.since / 1000);
      console.log(`# first picture ${first.toFixed(0)} ms after navigation; ` +
                  `${rate.toFixed(1)} pictures and ${m.refresh.toFixed(1)} refreshes a second`);
      // Each picture waits 10 ms, so never above 100 a second; the emulated display refreshes
      // 70.09 times a second of the real clock, or fewer when the page is starved. A loaded
      // machine may hand the first counted refresh over late, by up to one refresh, which
      // shortens the span measured by as much.
      assert.ok(rate > 20 && rate <= 101, `pictures ${rate}`);
      assert.ok(m.refresh > 30 && m.refresh < 70.1 * (m.count - 1) / (m.count - 2), `refreshes ${m.refresh}`);
      await page.close();
    });

    test('a key ends the program with status 0; the page then offers to run again', async () => {
      const {page} = await open('?model=torus.bin&time=5');
      await page.waitForFunction(() => flatspin.pictures > 5, wait);
      await page.keyboard.press('Shift');  // a modifier alone is no key
      await page.waitForFunction((n) => flatspin.pictures > n + 5, wait,
                                 await page.evaluate(() => flatspin.pictures));
      assert.equal(await page.evaluate(() => flatspin.exited), null);
      await page.keyboard.press('q');
      assert.equal(await exited(page), 0);
      const after = await page.evaluate(() => ({n: flatspin.pictures, log: flatspin.log,
                                                shown: !document.getElementById('panel').hidden}));
      assert.deepEqual(after.log, [recorded(path.join(site, 'models/torus.bin'), 5, 1).spin]);
      assert.ok(after.shown);
      await page.click('#again');
      await page.waitForFunction(() => flatspin.exited === null && flatspin.pictures > 0, wait);
      await page.keyboard.press('ArrowUp');
      assert.equal(await exited(page), 0);

      // Another model from the chooser: the run in progress ends by a key, the chosen one starts
      // and takes the keys.
      await page.click('#again');
      await page.waitForFunction(() => flatspin.pictures > 3, wait);
      const before = await page.evaluate(() => window.exits);
      await page.select('#model', 'cube.bin');
      await page.waitForFunction((n) => window.exits === n + 1 && flatspin.exited === null &&
                                 flatspin.pictures > 3, wait, before);
      assert.deepEqual(await page.evaluate(() => flatspin.log),
                       [recorded(path.join(site, 'models/cube.bin'), 5, 1).spin]);
      await page.keyboard.press('Enter');
      assert.equal(await exited(page), 0);
      await page.close();
    });

    test('the user\'s model file runs, by the file input and by dropping it', async () => {
      const file = path.join(tmp, 'tetra.bin');
      fs.writeFileSync(file, tetraFile());
      const want = recorded(file, 777, 12);
      const {page} = await open('?time=777&frames=12');
      await page.waitForFunction(() => window.exits === 1, wait);  // the default model ran
      await page.evaluate(() => { window.kept = []; });
      await (await page.$('#file')).uploadFile(file);
      await page.waitForFunction(() => window.exits === 2, wait);
      assert.equal(await page.evaluate(() => flatspin.exited + ' ' + flatspin.pictures), '0 12');
      const got = await page.evaluate(() => window.kept.map((p) => Array.from(p)));
      assert.equal(got.length, 12);
      got.forEach((p, i) => assert.equal(sha(Buffer.from(p)), sha(want.raw[i]), `picture ${i}`));

      // Dropped on the page: the same bytes under another name.
      await page.evaluate((bytes) => {
        window.kept = [];
        const dt = new DataTransfer();
        dt.items.add(new File([new Uint8Array(bytes)], 'dropped.bin'));
        dispatchEvent(new DragEvent('drop', {dataTransfer: dt, cancelable: true}));
      }, Array.from(tetraFile()));
      await page.waitForFunction(() => window.exits === 3, wait);
      assert.equal(await page.evaluate(() => flatspin.exited + ' ' + window.kept.length), '0 12');
      assert.equal(sha(Buffer.from(await page.evaluate(() => Array.from(flatspin.lastPicture())))),
                   sha(want.raw[11]));
      await page.close();
    });

    test('bad files, missing files and meshes get the program\'s own words', async () => {
      const {page} = await open('?model=gem.bin&frames=3');
      await exited(page);
      // The program's message as the recorder's run of the same file prints it.
      const words = (file) => spawnSync(record, [file, '--frames', '1'], {encoding: 'utf8'})
        .stderr.split('\n').filter((l) => !/^(axis |flatspin-record: )/.test(l)).join('\n');
      const cases = [
        {name: 'short.bin', bytes: Buffer.from([1, 2, 3, 4, 5, 6])},
        {name: 'empty.bin', bytes: Buffer.alloc(0)},
        {name: 'long.bin', bytes: Buffer.alloc(70000)},
        {name: 'cube.obj.bin', bytes: Buffer.from('v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n'), mesh: 'an OBJ mesh'},
      ];
      for (const [k, c] of cases.entries()) {
        const file = path.join(tmp, c.name);
        fs.writeFileSync(file, c.bytes);
        const msg = words(file).replace(file, c.name);
        assert.match(msg, /^Bad model file /);
        await (await page.$('#file')).uploadFile(file);
        await page.waitForFunction((n) => window.exits === n, wait, k + 2);
        assert.equal(await page.evaluate(() => flatspin.exited), 1, c.name);
        const got = await page.evaluate(() => ({log: flatspin.log.slice(1),
                                                text: document.getElementById('text').textContent}));
        assert.deepEqual(got.log, msg.trim().split('\n'), c.name);
        assert.ok(got.text.startsWith(msg.trim()), got.text);
        if (c.mesh) {
          await page.waitForFunction((k) => document.getElementById('text').textContent.includes(k), wait, c.mesh);
          assert.match(await page.$eval('#text', (e) => e.textContent), /flatspin-convert/);
        }
      }

      // A mesh by its name is converted, here refused in the converter's words, and not run.
      const obj = path.join(tmp, 'teapot.obj');
      fs.writeFileSync(obj, 'v 0 0 0\n');
      await (await page.$('#file')).uploadFile(obj);
      await page.waitForFunction(() => document.getElementById('text').textContent.includes('teapot.obj:'), wait);
      assert.equal(await page.$eval('#text', (e) => e.textContent), converted(obj).why.replace(obj, 'teapot.obj'));
      assert.equal(await page.evaluate(() => window.exits), cases.length + 1);
      await page.close();

      // A model the site does not have, and files outside the page's folder, cannot be opened.
      for (const name of ['nothere.bin', 'models/nothere.bin', '../host/CMakeCache.txt',
                          'models/../../host/CMakeCache.txt', 'http://example.invalid/x.bin',
                          '//example.invalid/x.bin']) {
        const {page, asked} = await open(`?model=${encodeURIComponent(name)}`);
        assert.equal(await exited(page), 1, name);
        assert.deepEqual(await page.evaluate(() => flatspin.log.slice(1)), [`Can\`t open file ${name}`]);
        for (const u of asked) assert.ok(u.startsWith(base), `asked outside the site: ${u}`);
        await page.close();
      }
    });

    test('bad URL parameters are told and nothing runs', async () => {
      for (const q of ['time=-1', 'time=4294967296', 'time=1e3', 'frames=x', 'frames=-2']) {
        const {page} = await open(`?model=cube.bin&${q}`);
        await page.waitForFunction(() => document.getElementById('text').textContent.length > 0, wait);
        const key = q.split('=')[0];
        assert.match(await page.$eval('#text', (e) => e.textContent), new RegExp(`^${key}= takes `), q);
        assert.equal(await page.evaluate(() => flatspin.pictures + ' ' + flatspin.exited), '0 null', q);
        await page.close();
      }
    });

    test('the canvas is the largest 4:3 area, centred, follows resizes, with sharp pixels', async () => {
      const {page} = await open('?model=knot.bin&time=99');
      await page.waitForFunction(() => flatspin.pictures > 3, wait);
      for (const [w, h] of [[800, 634], [1200, 400], [500, 900]]) {
        await page.setViewport({width: w, height: h});
        await page.waitForFunction((w) => innerWidth === w, wait, w);
        const r = await page.evaluate(() => {
          const c = document.getElementById('screen').getBoundingClientRect();
          const s = document.getElementById('stage').getBoundingClientRect();
          return {c: [c.left, c.top, c.width, c.height], s: [s.left, s.top, s.width, s.height]};
        });
        const [sx, sy, sw, sh] = r.s, [cx, cy, cw, ch] = r.c;
        assert.ok(Math.abs(cw / ch - 4 / 3) < 0.01, `${w}x${h}: ${cw}x${ch}`);
        assert.ok(Math.abs(cw - sw) < 1 || Math.abs(ch - sh) < 1, `${w}x${h}: not as large as it can be`);
        assert.ok(cw <= sw + 0.5 && ch <= sh + 0.5);
        assert.ok(Math.abs(cx - sx - (sw - cw) / 2) < 1 && Math.abs(cy - sy - (sh - ch) / 2) < 1, 'not centred');
      }
      const style = await page.$eval('#screen', (e) => getComputedStyle(e).imageRendering);
      assert.ok(['pixelated', 'crisp-edges'].includes(style), style);
      await page.close();
    });

    // What is on the canvas, read back from it: at each read, one of the latest pictures the
    // program copied, through the gray palette (index i: level i / 4). The display shows a copy
    // at its next refresh and the page draws it at the next animation frame, which a loaded
    // machine may give late, so any of the last ten (about a tenth of a second) will do; a
    // canvas that stopped following the program shows none of them. A run that ends leaves
    // the canvas clear.
    test('the canvas shows the program\'s newest pictures, and nothing once the run ends', async () => {
      const {page} = await open('?model=knot.bin&time=99&frames=150');
      for (const n of [5, 60, 120]) {
        await page.waitForFunction((n) => flatspin.pictures > n, wait, n);
        const back = await page.evaluate(() => {
          const c = document.getElementById('screen').getContext('2d').getImageData(0, 0, 320, 200).data;
          const k = window.kept.length, same = (p) => p.every((v, i) => {
            const g = Math.floor(((v >> 2) * 255 + 31) / 63);
            return c[4 * i] === g && c[4 * i + 1] === g && c[4 * i + 2] === g && c[4 * i + 3] === 255;
          });
          for (let j = 1; j <= Math.min(k, 10); j++) if (same(window.kept[k - j])) return j;
          return 0;
        });
        assert.ok(back > 0, `after ${n} pictures the canvas shows none of the last ten`);
      }
      assert.equal(await exited(page), 0);
      const left = await page.evaluate(() =>
        document.getElementById('screen').getContext('2d').getImageData(0, 0, 320, 200).data.some((v) => v !== 0));
      assert.equal(left, false, 'the canvas keeps a picture after the run');
      await page.close();
    });

    // The recorder's GIF of a model, clock and count, as flatspin-record -o writes it.
    function recordedGif(model, time, frames) {
      const out = path.join(fs.mkdtempSync(path.join(tmp, 'gif-')), 'x.gif');
      const r = spawnSync(record, [model, '--time', String(time), '--frames', String(frames), '-o', out],
                          {encoding: 'utf8'});
      assert.equal(r.status, 0, r.stderr);
      return fs.readFileSync(out);
    }

    test('"Save GIF" gives the recorder\'s GIF: the first turn while running, all of frames=', async () => {
      // An endless run: the button comes on once the first turn's 72 pictures exist, and saves them.
      const {page} = await open('?model=knot.bin&time=5');
      await page.evaluate(() => {
        window.saved = [];
        HTMLAnchorElement.prototype.click = function () {
          fetch(this.href).then((r) => r.arrayBuffer())
            .then((b) => window.saved.push({name: this.download, bytes: Array.from(new Uint8Array(b))}));
        };
      });
      assert.equal(await page.$eval('#gif', (b) => b.disabled), true);
      await page.waitForFunction(() => !document.getElementById('gif').disabled, wait);
      assert.ok(await page.evaluate(() => flatspin.pictures >= 72 && flatspin.exited === null));
      await page.click('#gif');
      await page.waitForFunction(() => window.saved.length === 1, wait);
      const saved = await page.evaluate(() => window.saved[0]);
      assert.equal(saved.name, 'knot.gif');
      assert.ok(Buffer.from(saved.bytes).equals(recordedGif(path.join(site, 'models/knot.bin'), 5, 72)));
      await page.close();

      // Runs of a given length: the first turn's length, beyond it, a single picture.
      for (const [name, time, frames] of [['cube.bin', 1, 72], ['gem.bin', 65535, 130], ['torus.bin', 9, 1]]) {
        const {page} = await open(`?model=${name}&time=${time}&frames=${frames}`);
        assert.equal(await exited(page), 0);
        const got = await page.evaluate(() => Array.from(flatspin.gif()));
        assert.ok(Buffer.from(got).equals(recordedGif(path.join(site, 'models', name), time, frames)),
                  `${name} ${time} ${frames}`);
        assert.equal(await page.$eval('#gif', (b) => b.disabled), false);
        await page.close();
      }

      // A model the program refuses leaves no GIF, as the recorder writes none.
      const bad = await open('?model=nothere.bin');
      assert.equal(await exited(bad.page), 1);
      assert.equal(await bad.page.evaluate(() => flatspin.gif()), null);
      assert.equal(await bad.page.$eval('#gif', (b) => b.disabled), true);
      await bad.page.close();
    });

    test('a tap or click on the picture ends the run as a key does', async () => {
      const {page} = await open('?model=cube.bin&time=8');
      await page.waitForFunction(() => flatspin.pictures > 3, wait);
      await page.click('#screen');
      assert.equal(await exited(page), 0);
      assert.deepEqual(await page.evaluate(() => flatspin.log),
                       [recorded(path.join(site, 'models/cube.bin'), 8, 1).spin]);
      if (kind === 'chromium') {
        await page.click('#again');
        await page.waitForFunction(() => flatspin.exited === null && flatspin.pictures > 3, wait);
        await page.touchscreen.tap(400, 300);
        assert.equal(await exited(page), 0);
      }
      await page.close();
    });

    test('the toolbar fits a 360-pixel-wide screen, every control whole', async () => {
      const {page} = await open('?model=cube.bin');
      for (const [w, h] of [[360, 640], [800, 634]]) {
        await page.setViewport({width: w, height: h});
        await page.waitForFunction((w) => innerWidth === w, wait, w);
        const r = await page.evaluate(() => {
          const bar = document.getElementById('bar');
          return {over: bar.scrollWidth - bar.clientWidth, height: bar.getBoundingClientRect().height,
                  parts: ['model', 'open', 'gif'].map((id) => {
                    const b = document.getElementById(id).getBoundingClientRect();
                    return [id, b.left, b.right, b.width];
                  })};
        });
        assert.ok(r.over <= 0, `${w}: the toolbar is ${r.over} pixels too wide`);
        assert.ok(r.height <= 40, `${w}: the toolbar is ${r.height} pixels high`);
        for (const [id, left, right, width] of r.parts)
          assert.ok(left >= 0 && right <= w && width > 20, `${w}: ${id} at ${left}..${right}`);
      }
      await page.close();
    });

    test('the address follows the model chooser: a reload shows the chosen model', async () => {
      const {page} = await open('?time=31');
      await page.waitForFunction(() => flatspin.pictures > 2, wait);
      await page.select('#model', 'gem.bin');
      await page.waitForFunction(() => /model=gem\.bin/.test(location.search), wait);
      assert.equal(await page.evaluate(() => new URLSearchParams(location.search).get('time')), '31');
      await page.reload();
      await page.waitForFunction(() => flatspin.pictures > 2, wait);
      assert.equal(await page.$eval('#model', (e) => e.value), 'gem.bin');
      assert.deepEqual(await page.evaluate(() => flatspin.log),
                       [recorded(path.join(site, 'models/gem.bin'), 31, 1).spin]);
      await page.close();
    });

    test('model= reads at most the 64 KiB a model file can have', async () => {
      // The program's words for a file of that length, as it says them of a real one.
      const words = (size) => `Bad model file %s: ${size} bytes; a model file is shorter than 65536 bytes`;
      for (const [name, size] of [['big.bin', 100 << 20], ['endless.bin', 65536]]) {
        const before = {...sent};
        const {page} = await open(`?model=${name}`, oddBase + 'plain/');
        assert.equal(await exited(page), 1, name);
        assert.deepEqual(await page.evaluate(() => flatspin.log.slice(1)), [words(size).replace('%s', name)]);
        const key = name === 'big.bin' ? 'big' : 'endless';
        // What the server got out before the page let go: its socket's buffers, not the file.
        assert.ok(sent[key] - before[key] < 32 << 20, `${name}: ${sent[key] - before[key]} bytes sent`);
        await page.close();
      }
    });

    test('mesh files are converted in the page into flatspin-convert\'s model files, byte for byte', async () => {
      const dir = path.join(tmp, 'meshes');
      fs.mkdirSync(dir, {recursive: true});
      const {page} = await open('?model=cube.bin&frames=2&time=3');
      await exited(page);
      await page.evaluate(() => {
        window.conversions = [];
        addEventListener('flatspin-converted', (e) => window.conversions.push(e.detail));
      });
      const table = meshTable();
      for (const [k, c] of table.entries()) {
        const file = path.join(dir, c.name), beside = Object.keys(c.files || {}).map((n) => path.join(dir, n));
        fs.writeFileSync(file, c.bytes);
        for (const [n, b] of Object.entries(c.files || {})) fs.writeFileSync(path.join(dir, n), b);
        const want = c.alone ? {img: null, why: `${file}: ${c.refused}`, notes: []}
          : converted(file);
        const exits = await page.evaluate(() => window.exits);
        await (await page.$('#file')).uploadFile(file, ...beside);
        await page.waitForFunction((n) => window.conversions.length === n, wait, k + 1);
        const got = await page.evaluate(() => ({why: window.conversions[window.conversions.length - 1],
          model: flatspin.model() && Array.from(flatspin.model()), notes: flatspin.notes,
          text: document.getElementById('text').textContent}));
        assert.deepEqual(got.notes, want.notes.map((l) => l.replace(file, c.name)), c.name);
        if (c.refused) {
          assert.equal(want.img, null, c.name);
          assert.ok(want.why.includes(c.refused), want.why);
          assert.equal(got.why, want.why.replace(file, c.name));
          assert.equal(got.text.split('\n')[0], got.why);
          assert.equal(/flatspin-convert model\.fbx model\.bin/.test(got.text), c.name === 'model.fbx', got.text);
          assert.equal(got.model, null);
          continue;
        }
        assert.ok(want.img, `${c.name}: ${want.why}`);
        assert.ok(Buffer.from(got.model).equals(want.img), `${c.name}: not the converter's model`);
        assert.equal(want.notes.some((l) => l.includes(`by ${c.simplified}`)), !!c.simplified, want.notes.join());
        // The model runs, as the recorder runs the converter's model file.
        await page.waitForFunction((n) => window.exits === n + 1, wait, exits);
        assert.equal(await page.evaluate(() => flatspin.exited + ' ' + flatspin.pictures), '0 2', c.name);
        if (k === 0) {
          fs.writeFileSync(path.join(dir, 'm.bin'), want.img);
          assert.equal(sha(Buffer.from(await page.evaluate(() => Array.from(flatspin.lastPicture())))),
                       sha(recorded(path.join(dir, 'm.bin'), 3, 2).raw[1]));
        }
      }

      // Dropped on the page: a .gltf with its two buffer files, and a picture that is passed over.
      const parts = table.find((c) => c.name === 'parts.gltf');
      await page.evaluate((files) => {
        const dt = new DataTransfer();
        for (const [name, bytes] of files) dt.items.add(new File([new Uint8Array(bytes)], name));
        dispatchEvent(new DragEvent('drop', {dataTransfer: dt, cancelable: true}));
      }, [['ball.png', [137, 80, 78, 71]], ...Object.entries(parts.files).map(([n, b]) => [n, Array.from(b)]),
          ['parts.gltf', Array.from(parts.bytes)]]);
      await page.waitForFunction((n) => window.conversions.length === n, wait, table.length + 1);
      assert.equal(await page.evaluate(() => window.conversions[window.conversions.length - 1]), '');
      assert.ok(Buffer.from(await page.evaluate(() => Array.from(flatspin.model())))
        .equals(converted(path.join(dir, 'parts.gltf')).img));

      // Too large, refused by the sizes alone, never read: a file, and a .gltf with its buffer
      // file together (sparse files: nothing of them is on the disk).
      const huge = path.join(dir, 'huge.stl'), bigBin = path.join(dir, 'big.bin');
      fs.writeFileSync(huge, '');
      fs.truncateSync(huge, 600 << 20);
      fs.writeFileSync(path.join(dir, 'big.gltf'), oneTriangle('big.bin'));
      fs.writeFileSync(bigBin, '');
      fs.truncateSync(bigBin, 512 << 20);
      const gltfSize = fs.statSync(path.join(dir, 'big.gltf')).size;
      for (const [files, why] of [
        [[huge], `huge.stl: cannot read it as a mesh here: it has ${600 << 20} bytes, more than the 512 MiB ` +
          'converted here'],
        [[path.join(dir, 'big.gltf'), bigBin], `big.gltf: cannot read it as a mesh here: it has ` +
          `${(512 << 20) + gltfSize} bytes with the 1 file it names, more than the 512 MiB converted here`]]) {
        const n = await page.evaluate(() => window.conversions.length);
        await (await page.$('#file')).uploadFile(...files);
        await page.waitForFunction((n) => window.conversions.length === n + 1, wait, n);
        assert.equal(await page.evaluate(() => window.conversions[window.conversions.length - 1]), why);
      }

      // Two models at once: refused in one line, neither opened.
      const n = await page.evaluate(() => window.conversions.length);
      await (await page.$('#file')).uploadFile(path.join(dir, 'ball.stl'), path.join(dir, 'fine.stl'));
      await page.waitForFunction(() => /^These are 2 models/.test(document.getElementById('text').textContent), wait);
      assert.equal(await page.$eval('#text', (e) => e.textContent),
                   'These are 2 models: ball.stl, fine.stl. Open one model at a time, or a .gltf (.glb) together ' +
                   'with the files it names.');
      assert.equal(await page.evaluate(() => window.conversions.length + ' ' + flatspin.converting), `${n} false`);
      await page.close();

      // model= names a mesh of the site: converted the same; one too large by the length the
      // server gives is refused before its body is read.
      const at = oddBase + 'plain/';
      const one = await open('?model=meshes/fine.obj&frames=2', at);
      assert.equal(await exited(one.page), 0);
      assert.ok(Buffer.from(await one.page.evaluate(() => Array.from(flatspin.model())))
        .equals(converted(path.join(dir, 'fine.obj')).img));
      // The chooser names the file that runs, not a bundled model.
      assert.equal(await one.page.$eval('#model', (e) => e.selectedOptions[0].textContent), 'fine.obj');
      await one.page.close();
      // A .gltf of the site: its buffer files fetched from beside it, by their names alone.
      for (const [name, why] of [['apart.gltf', ''], ['lone.gltf', 'meshes/lone.gltf: cannot read it as a mesh: ' +
          'it refers to lone.bin, which cannot be fetched: the site answered 404 Not Found']]) {
        const {page: p, asked} = await open(`?model=meshes/${name}&frames=2`, at);
        await p.waitForFunction(() => !flatspin.converting && (flatspin.model() ||
          document.getElementById('text').textContent.includes(':')), wait);
        if (!why) {
          assert.ok(Buffer.from(await p.evaluate(() => Array.from(flatspin.model())))
            .equals(converted(path.join(dir, name)).img), name);
        } else {
          assert.equal(await p.$eval('#text', (e) => e.textContent), why);
        }
        assert.ok(asked.includes(`${at}meshes/${name.replace('.gltf', '.bin')}`), asked.join());
        await p.close();
      }
      // Opened while a model spins: the run goes on while the mesh is converted, then ends by a
      // key, and the mesh's model runs.
      const spin = await open('?model=knot.bin&time=4');
      await spin.page.waitForFunction(() => flatspin.pictures > 3, wait);
      await (await spin.page.$('#file')).uploadFile(path.join(dir, 'fine.stl'));
      await spin.page.waitForFunction(() => window.exits === 1 && flatspin.exited === null &&
                                      flatspin.pictures > 3, wait);
      assert.ok(Buffer.from(await spin.page.evaluate(() => Array.from(flatspin.model())))
        .equals(converted(path.join(dir, 'fine.stl')).img));
      assert.equal(await spin.page.$eval('#model', (e) => e.selectedOptions[0].textContent), 'fine.stl');
      // Choosing a bundled model again takes the file's entry away.
      await spin.page.select('#model', 'cube.bin');
      await spin.page.waitForFunction(() => document.title === 'flatspin - cube.bin' &&
                                      !document.querySelector('#model option.other'), wait);
      await spin.page.close();

      const before = sent.big;
      const big = await open('?model=big.stl', at);
      await big.page.waitForFunction(() => /more than the 512 MiB/.test(document.getElementById('text').textContent), wait);
      assert.equal(await big.page.evaluate(() => flatspin.exited), null);
      assert.ok(sent.big - before < 32 << 20, `big.stl: ${sent.big - before} bytes sent`);
      await big.page.close();
    });

    test('the single file runs from disk: bundled models, pictures, the GIF, the user\'s file', async () => {
      const at = pathToFileURL(single).href;
      const {page} = await open('?model=knot.bin&time=77&frames=30', at);
      assert.equal(await exited(page), 0);
      const want = recorded(path.join(site, 'models/knot.bin'), 77, 30);
      const got = await page.evaluate(() => window.kept.map((p) => Array.from(p)));
      assert.equal(got.length, 30);
      got.forEach((p, i) => assert.equal(sha(Buffer.from(p)), sha(want.raw[i]), `picture ${i}`));
      assert.ok(Buffer.from(await page.evaluate(() => Array.from(flatspin.gif())))
        .equals(recordedGif(path.join(site, 'models/knot.bin'), 77, 30)));
      const names = JSON.parse(fs.readFileSync(path.join(site, 'models/models.json'), 'utf8'));
      assert.deepEqual(await page.$$eval('#model option', (o) => o.map((e) => e.value)), names);
      const file = path.join(tmp, 'tetra.bin');
      fs.writeFileSync(file, tetraFile());
      await (await page.$('#file')).uploadFile(file);
      await page.waitForFunction(() => window.exits === 2, wait);
      assert.equal(await page.evaluate(() => flatspin.exited + ' ' + flatspin.pictures), '0 30');
      assert.equal(sha(Buffer.from(await page.evaluate(() => Array.from(flatspin.lastPicture())))),
                   sha(recorded(file, 77, 30).raw[29]));
      // A mesh file, converted by the converter the single file carries.
      const mesh = path.join(tmp, 'fine.stl');
      fs.writeFileSync(mesh, meshTable().find((c) => c.name === 'fine.stl').bytes);
      await (await page.$('#file')).uploadFile(mesh);
      await page.waitForFunction(() => window.exits === 3, wait);
      assert.ok(Buffer.from(await page.evaluate(() => Array.from(flatspin.model()))).equals(converted(mesh).img));
      await page.close();
    });

    test('a page that cannot load its program says what to do, never the browser\'s error', async () => {
      // A server that gives .wasm no type of its own: the page runs all the same.
      const plain = await open('?model=cube.bin&frames=5', oddBase + 'plain/');
      assert.equal(await exited(plain.page), 0);
      await plain.page.close();
      for (const at of [oddBase + 'nowasm/', pathToFileURL(site).href + '/index.html']) {
        const {page} = await open('?model=cube.bin&frames=5', at);
        await page.waitForFunction(() => flatspin.exited !== null ||
                                   document.getElementById('text').textContent.length > 0, wait);
        const text = await page.$eval('#text', (e) => e.textContent);
        assert.doesNotMatch(text, /TypeError|Failed to fetch|NetworkError|abort/i, at);
        // A browser that lets a page from disk read its folder runs it.
        if (!(at.startsWith('file:') && text === '' )) {
          assert.match(text, /^flatspin could not load flatspin\.wasm/, at);
          assert.match(text, at.startsWith('file:') ? /flatspin\.html/ : /application\/wasm/, at);
        }
        await page.close();
      }
    });

  });
}
