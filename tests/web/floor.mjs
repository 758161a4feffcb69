// floor.mjs -- what putting pictures on the screen costs a browser by itself: small pages that
// each show 320x200 pictures one way (or do nothing, or only ask for animation frames), with
// the whole browser's CPU read from /proc as cpu.mjs reads it. The floor under the page's own
// figure, and the ways of showing the picture side by side.
//   node floor.mjs [chromium] [firefox] [SECONDS] [--runs N] [--headed] [--each] [--only A,B]
// Every way changes the middle 160x160 of the picture at each animation frame (from 8 pictures
// made beforehand, so that making them costs nothing), shown at 800x600 as the page shows it.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {launch, median, serve, shares, ticks} from './procs.mjs';

const argv = process.argv.slice(2);
const kinds = argv.filter((a) => a === 'chromium' || a === 'firefox');
if (!kinds.length) kinds.push('chromium');
const option = (name) => argv.flatMap((a, i) => (a === name && i + 1 < argv.length ? [argv[i + 1]] : []));
const seconds = Number(argv.find((a, i) => /^[0-9.]+$/.test(a) && argv[i - 1] !== '--runs') || 5);
const runs = Number(option('--runs')[0] || 1);
const headed = argv.includes('--headed');

const ways = {
  idle: 'a page that does nothing',
  raf: 'an empty animation-frame loop',
  dot: 'a 1x1 canvas filled anew at each frame',
  put1x: 'putImageData on a 320x200 canvas shown at 320x200',
  put: 'putImageData on a 320x200 canvas shown at 800x600 (image-rendering: pixelated)',
  desync: 'put, with the 2D context desynchronized',
  soft: 'put, with the 2D context kept in memory (willReadFrequently)',
  big: 'an 800x600 canvas: drawImage of a 320x200 one, unsmoothed',
  bitmap: 'an ImageBitmap of the picture given to a bitmaprenderer canvas',
  webgl: 'WebGL: 8-bit index texture, palette texture looked up in the shader, changed rows only',
  worker: 'put on an OffscreenCanvas in a worker (transferControlToOffscreen)',
};
const only = option('--only')[0]?.split(',');
const chosen = Object.keys(ways).filter((w) => !only || only.includes(w));

const page = String.raw`<!doctype html>
<html><head><meta charset="utf-8"><style>
html, body { margin: 0; background: #000; overflow: hidden; }
canvas { display: block; width: 800px; height: 600px; image-rendering: pixelated; }
canvas.small { width: 320px; height: 200px; }
</style></head><body><script>
'use strict';
const way = location.hash.slice(1);
// Eight pictures of palette indices and their RGBA, changing in the middle 160x160.
const idx = [], rgba = [], pal = new Uint8Array(1024);
for (let i = 0; i < 256; i++) pal.set([i, i, i, 255], 4 * i);
for (let t = 0; t < 8; t++) {
  const p = new Uint8Array(64000), q = new Uint8ClampedArray(256000);
  for (let y = 0; y < 200; y++) for (let x = 0; x < 320; x++) {
    const inside = x >= 80 && x < 240 && y >= 20 && y < 180;
    p[y * 320 + x] = inside ? ((((x - 160) ** 2 + (y - 100) ** 2 + t * 97) >> 5) & 63) + 16 : 0;
  }
  for (let i = 0; i < 64000; i++) q.set(pal.subarray(4 * p[i], 4 * p[i] + 4), 4 * i);
  idx.push(p); rgba.push(new ImageData(q, 320, 200));
}
let t = 0;
const loop = (f) => { const go = () => { f(); t++; requestAnimationFrame(go); }; requestAnimationFrame(go); };
const canvas = (w, h, cls) => {
  const c = document.createElement('canvas');
  c.width = w; c.height = h;
  if (cls) c.className = cls;
  document.body.appendChild(c);
  return c;
};
function gl() {
  const c = canvas(320, 200);
  const g = c.getContext('webgl', {antialias: false, alpha: false, depth: false, preserveDrawingBuffer: false});
  const sh = (type, src) => { const s = g.createShader(type); g.shaderSource(s, src); g.compileShader(s); return s; };
  const prog = g.createProgram();
  g.attachShader(prog, sh(g.VERTEX_SHADER,
    'attribute vec2 p; varying vec2 v; void main() { v = vec2(p.x + 1.0, 1.0 - p.y) * 0.5; gl_Position = vec4(p, 0, 1); }'));
  g.attachShader(prog, sh(g.FRAGMENT_SHADER, 'precision mediump float; uniform sampler2D idx, pal; varying vec2 v;' +
    'void main() { gl_FragColor = texture2D(pal, vec2((texture2D(idx, v).r * 255.0 + 0.5) / 256.0, 0.5)); }'));
  g.linkProgram(prog);
  g.useProgram(prog);
  g.bindBuffer(g.ARRAY_BUFFER, g.createBuffer());
  g.bufferData(g.ARRAY_BUFFER, new Float32Array([-1, -1, 3, -1, -1, 3]), g.STATIC_DRAW);
  g.enableVertexAttribArray(0);
  g.vertexAttribPointer(0, 2, g.FLOAT, false, 0, 0);
  g.pixelStorei(g.UNPACK_ALIGNMENT, 1);
  const tex = (unit, w, h, format, data) => {
    const x = g.createTexture();
    g.activeTexture(g.TEXTURE0 + unit);
    g.bindTexture(g.TEXTURE_2D, x);
    for (const k of [g.TEXTURE_MIN_FILTER, g.TEXTURE_MAG_FILTER]) g.texParameteri(g.TEXTURE_2D, k, g.NEAREST);
    for (const k of [g.TEXTURE_WRAP_S, g.TEXTURE_WRAP_T]) g.texParameteri(g.TEXTURE_2D, k, g.CLAMP_TO_EDGE);
    g.texImage2D(g.TEXTURE_2D, 0, format, w, h, 0, format, g.UNSIGNED_BYTE, data);
  };
  tex(1, 256, 1, g.RGBA, pal);
  tex(0, 320, 200, g.LUMINANCE, idx[0]);
  g.uniform1i(g.getUniformLocation(prog, 'idx'), 0);
  g.uniform1i(g.getUniformLocation(prog, 'pal'), 1);
  loop(() => {
    g.texSubImage2D(g.TEXTURE_2D, 0, 0, 20, 320, 160, g.LUMINANCE, g.UNSIGNED_BYTE, idx[t & 7].subarray(20 * 320, 180 * 320));
    g.drawArrays(g.TRIANGLES, 0, 3);
  });
}
const run = {
  idle() {},
  raf() { loop(() => {}); },
  dot() { const x = canvas(1, 1).getContext('2d'); loop(() => { x.fillStyle = t & 1 ? '#fff' : '#000'; x.fillRect(0, 0, 1, 1); }); },
  put1x() { const x = canvas(320, 200, 'small').getContext('2d'); loop(() => x.putImageData(rgba[t & 7], 0, 0, 80, 20, 160, 160)); },
  put() { const x = canvas(320, 200).getContext('2d'); loop(() => x.putImageData(rgba[t & 7], 0, 0, 80, 20, 160, 160)); },
  desync() { const x = canvas(320, 200).getContext('2d', {desynchronized: true}); loop(() => x.putImageData(rgba[t & 7], 0, 0, 80, 20, 160, 160)); },
  soft() { const x = canvas(320, 200).getContext('2d', {willReadFrequently: true}); loop(() => x.putImageData(rgba[t & 7], 0, 0, 80, 20, 160, 160)); },
  big() {
    const s = document.createElement('canvas'); s.width = 320; s.height = 200;
    const sx = s.getContext('2d'), x = canvas(800, 600).getContext('2d');
    x.imageSmoothingEnabled = false;
    loop(() => { sx.putImageData(rgba[t & 7], 0, 0, 80, 20, 160, 160); x.drawImage(s, 0, 0, 800, 600); });
  },
  bitmap() {
    const x = canvas(320, 200).getContext('bitmaprenderer');
    let busy = false;
    loop(() => { if (busy) return; busy = true; createImageBitmap(rgba[t & 7]).then((b) => { x.transferFromImageBitmap(b); busy = false; }); });
  },
  webgl: gl,
  worker() {
    const off = canvas(320, 200).transferControlToOffscreen();
    const src = 'onmessage = (e) => { const x = e.data.c.getContext("2d"), f = e.data.f; let t = 0;' +
      'const raf = self.requestAnimationFrame ? (g) => requestAnimationFrame(g) : (g) => setTimeout(g, 1000 / 60);' +
      'const go = () => { x.putImageData(f[t++ & 7], 0, 0, 80, 20, 160, 160); raf(go); }; raf(go); };';
    const w = new Worker(URL.createObjectURL(new Blob([src], {type: 'text/javascript'})));
    w.postMessage({c: off, f: rgba}, [off]);
  },
};
try {
  run[way]();
  window.ready = 'ok';
} catch (e) {
  window.ready = String(e);
}
</script></body></html>`;

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'flatspin-floor-'));
fs.writeFileSync(path.join(dir, 'index.html'), page);
const load = () => os.loadavg().map((l) => l.toFixed(1)).join(' ');
console.log(`# ${os.cpus().length} cores, load average ${load()}; ${runs} run(s) of ${seconds} s, ` +
            `${headed ? 'headed' : 'headless'}`);
const {server, port} = await serve(dir);
const got = new Map();
try {
  for (let r = 0; r < runs; r++) {
    for (const way of chosen) {
      for (const kind of kinds) {
        const b = await launch(kind, headed);
        try {
          const tab = await b.browser.newPage();
          await tab.goto(`http://127.0.0.1:${port}/#${way}`);
          await tab.waitForFunction(() => window.ready, {timeout: 20000});
          const ready = await tab.evaluate(() => window.ready);
          if (ready !== 'ok') { console.log(`${kind} ${way}: cannot: ${ready}`); continue; }
          await new Promise((res) => setTimeout(res, 2000));
          const a = ticks(b.pid), t0 = performance.now();
          await new Promise((res) => setTimeout(res, seconds * 1000));
          const z = ticks(b.pid), s = (performance.now() - t0) / 1000;
          const m = shares(a, z, s);
          const key = `${kind} ${way}`;
          if (!got.has(key)) got.set(key, []);
          got.get(key).push(m.share);
          console.log(`${key}: ${m.share.toFixed(1)} % of one core in ${m.n} processes`);
          if (argv.includes('--each')) for (const [k, v] of m.each) console.log(`  ${k}: ${v.toFixed(1)} %`);
        } finally {
          await b.close();
        }
      }
    }
  }
} finally {
  server.kill();
  fs.rmSync(dir, {recursive: true, force: true});
}
console.log(`# medians (load average now ${load()}):`);
for (const [key, v] of got) {
  console.log(`#   ${key}: ${median(v).toFixed(1)} % (${v.map((x) => x.toFixed(1)).join(', ')}) ` +
              `-- ${ways[key.split(' ')[1]]}`);
}
