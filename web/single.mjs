// single.mjs -- writes flatspin.html, the page as one file that runs from disk: the program
// (flatspin.js, and flatspin.wasm in base64), the converter (flatspin-convert.js, and its
// .wasm in base64), the bundled models and the page in it.
//   node web/single.mjs SITE OUT.html
import fs from 'node:fs';
import path from 'node:path';

const [site, out] = process.argv.slice(2);
if (!site || !out) {
  console.error('usage: node web/single.mjs SITE OUT.html');
  process.exit(2);
}
const read = (f) => fs.readFileSync(path.join(site, f));
const names = JSON.parse(read('models/models.json'));
const models = Object.fromEntries(names.map((n) => [n, read(path.join('models', n)).toString('base64')]));
const data = JSON.stringify({wasm: read('flatspin.wasm').toString('base64'),
                             convert: read('flatspin-convert.wasm').toString('base64'), models});
// Nothing inside a script may close it early.
const inline = (js) => `<script>\n${js.replace(/<\/(script)/gi, '<\\/$1')}\n</script>\n`;
const page = read('index.html').toString('utf8');
const at = page.indexOf('<script>');
if (at < 0) {
  console.error(`single.mjs: ${path.join(site, 'index.html')} has no <script>`);
  process.exit(1);
}
const html = page.slice(0, at) + inline(`window.flatspin_bundle = ${data};`) +
  inline(read('flatspin.js').toString('utf8')) + inline(read('flatspin-convert.js').toString('utf8')) +
  page.slice(at);
fs.writeFileSync(out + '.part', html);
fs.renameSync(out + '.part', out);
