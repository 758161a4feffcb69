// meshes.mjs -- the mesh files the page's tests convert, written here: every format and layout
// the page's converter reads (OBJ, STL, PLY, OFF, glTF and GLB scenes of several meshes under
// node transforms), within the budget of a model file and over it (simplified by edge
// collapse, and by vertex clustering), ones whose corners must be joined, and ones it refuses.

// A sphere of rings x segments, its faces turned outward, as triangles of corner positions.
function sphere(rings, segs, r = 1, at = [0, 0, 0]) {
  const p = (i, j) => {
    const t = Math.PI * i / rings, f = 2 * Math.PI * j / segs;
    return [at[0] + r * Math.sin(t) * Math.cos(f), at[1] + r * Math.cos(t), at[2] + r * Math.sin(t) * Math.sin(f)];
  };
  const tri = [];
  for (let i = 0; i < rings; i++)
    for (let j = 0; j < segs; j++) {
      const a = p(i, j), b = p(i + 1, j), c = p(i + 1, j + 1), d = p(i, j + 1);
      if (i > 0) tri.push([a, d, b]);
      if (i < rings - 1) tri.push([d, c, b]);
    }
  return tri;
}

// A cone of n thin faces round one apex: edge collapse would take long on a vertex of so many
// faces, so the simplifier clusters its vertices.
function fan(n) {
  const tri = [], rim = (k) => [Math.cos(2 * Math.PI * k / n), Math.sin(2 * Math.PI * k / n), 0];
  for (let k = 0; k < n; k++) tri.push([[0, 0, 0.5], rim(k), rim(k + 1)]);
  return tri;
}

const f32 = (v) => Math.fround(v);

function stlBinary(tri) {
  const b = Buffer.alloc(84 + 50 * tri.length);
  b.write('made by the page tests', 0);
  b.writeUInt32LE(tri.length, 80);
  tri.forEach((t, k) => t.forEach((q, j) => q.forEach((v, d) => b.writeFloatLE(v, 84 + 50 * k + 12 + 12 * j + 4 * d))));
  return b;
}

function stlAscii(tri) {
  const n = (v) => f32(v).toExponential(7);
  const out = ['solid tests'];
  for (const t of tri) {
    out.push(' facet normal 0 0 0', '  outer loop');
    for (const q of t) out.push(`   vertex ${q.map(n).join(' ')}`);
    out.push('  endloop', ' endfacet');
  }
  out.push('endsolid tests', '');
  return Buffer.from(out.join('\n'));
}

// Shared vertices, as OBJ and PLY keep them: the corners joined where their floats are equal.
function indexed(tri) {
  const at = new Map(), pos = [], idx = [];
  for (const t of tri)
    for (const q of t) {
      const key = q.map(f32).join(' ');
      if (!at.has(key)) { at.set(key, pos.length); pos.push(q.map(f32)); }
      idx.push(at.get(key));
    }
  return {pos, idx};
}

function obj(tri) {
  const {pos, idx} = indexed(tri), out = ['# made by the page tests', 'o ball'];
  for (const q of pos) out.push(`v ${q.join(' ')}`);
  for (let k = 0; k < idx.length; k += 3) out.push(`f ${idx[k] + 1} ${idx[k + 1] + 1}/${idx[k + 1] + 1} ${idx[k + 2] + 1}//1`);
  return Buffer.from(out.join('\r\n') + '\r\n');
}

function plyBinary(tri, big = false) {
  const {pos, idx} = indexed(tri), nf = idx.length / 3;
  const head = `ply\nformat binary_${big ? 'big' : 'little'}_endian 1.0\ncomment made by the page tests\n` +
    `element vertex ${pos.length}\nproperty float x\nproperty float y\nproperty float z\nproperty uchar red\n` +
    `element face ${nf}\nproperty list uchar int vertex_indices\nend_header\n`;
  const b = Buffer.alloc(head.length + 13 * pos.length + 13 * nf);
  b.write(head, 0, 'latin1');
  let at = head.length;
  const fl = big ? 'writeFloatBE' : 'writeFloatLE', in32 = big ? 'writeInt32BE' : 'writeInt32LE';
  for (const q of pos) { q.forEach((v) => { b[fl](v, at); at += 4; }); b[at++] = 200; }
  for (let k = 0; k < idx.length; k += 3) {
    b[at++] = 3;
    for (let j = 0; j < 3; j++) { b[in32](idx[k + j], at); at += 4; }
  }
  return b;
}

function off(tri) {
  const {pos, idx} = indexed(tri), out = ['OFF', '# made by the page tests', `${pos.length} ${idx.length / 3} 0`];
  for (const q of pos) out.push(q.join(' '));
  for (let k = 0; k < idx.length; k += 3) out.push(`3 ${idx[k]} ${idx[k + 1]} ${idx[k + 2]}`);
  return Buffer.from(out.join('\n') + '\n');
}

// An OFF cube of quads, its counts on the first line.
function offCube() {
  return Buffer.from(['OFF 8 6 12', '-1 -1 -1', '1 -1 -1', '1 1 -1', '-1 1 -1', '-1 -1 1', '1 -1 1', '1 1 1',
    '-1 1 1', '4 0 3 2 1', '4 4 5 6 7', '4 0 1 5 4', '4 2 3 7 6', '4 1 2 6 5', '4 0 4 7 3', ''].join('\n'));
}

// A glTF scene (glb: its binary form) of the given meshes placed by nodes: each mesh's
// positions (floats) and vertex numbers (16-bit for the first, 32-bit for the rest) in one
// buffer, embedded as a data URI in a .gltf, the binary chunk of a .glb. With files (URIs),
// a .gltf whose buffers are files of those names, mesh k in file k (the last for the rest):
// {bytes, files: {uri: bytes}}.
function gltf(tris, nodes, scene, glb, files = null) {
  const parts = (files || [0]).map(() => []), bufferViews = [], accessors = [], meshes = [];
  const length = parts.map(() => 0);
  const put = (b, bytes) => {
    bufferViews.push({buffer: b, byteOffset: length[b], byteLength: bytes.length});
    parts[b].push(bytes, Buffer.alloc((4 - bytes.length % 4) % 4));
    length[b] += bytes.length + (4 - bytes.length % 4) % 4;
    return bufferViews.length - 1;
  };
  tris.forEach((tri, k) => {
    const {pos, idx} = indexed(tri), flat = pos.flat(), b = Math.min(k, parts.length - 1);
    const lo = [0, 1, 2].map((d) => Math.min(...pos.map((q) => q[d])));
    const hi = [0, 1, 2].map((d) => Math.max(...pos.map((q) => q[d])));
    accessors.push({bufferView: put(b, Buffer.from(new Float32Array(flat).buffer)), componentType: 5126,
                    count: pos.length, type: 'VEC3', min: lo, max: hi});
    const wide = k > 0;
    accessors.push({bufferView: put(b, Buffer.from((wide ? new Uint32Array(idx) : new Uint16Array(idx)).buffer)),
                    componentType: wide ? 5125 : 5123, count: idx.length, type: 'SCALAR'});
    meshes.push({primitives: [{attributes: {POSITION: accessors.length - 2}, indices: accessors.length - 1}]});
  });
  const bins = parts.map((p) => Buffer.concat(p)), bin = bins[0];
  const buffers = files ? bins.map((b, k) => ({byteLength: b.length, uri: files[k]}))
    : [glb ? {byteLength: bin.length}
      : {byteLength: bin.length, uri: 'data:application/octet-stream;base64,' + bin.toString('base64')}];
  const doc = {asset: {version: '2.0'}, scene: 0, scenes: [{nodes: scene}], nodes, meshes, accessors, bufferViews,
               buffers};
  const json = Buffer.from(JSON.stringify(doc));
  if (files) return {bytes: json, files: Object.fromEntries(files.map((u, k) => [u.replace(/^\.\//, ''), bins[k]]))};
  if (!glb) return json;
  const jpad = Buffer.concat([json, Buffer.alloc((4 - json.length % 4) % 4, 0x20)]);
  const head = Buffer.alloc(12), jh = Buffer.alloc(8), bh = Buffer.alloc(8);
  head.write('glTF', 0, 'latin1');
  head.writeUInt32LE(2, 4);
  head.writeUInt32LE(12 + 8 + jpad.length + 8 + bin.length, 8);
  jh.writeUInt32LE(jpad.length, 0);
  jh.write('JSON', 4, 'latin1');
  bh.writeUInt32LE(bin.length, 0);
  bh.write('BIN\0', 4, 'latin1');
  return Buffer.concat([head, jh, jpad, bh, bin]);
}

// Two meshes under nodes that move, turn, scale and mirror them, one node a child of another.
const sceneNodes = [
  {mesh: 0, translation: [2.5, 0, 0]},
  {mesh: 1, rotation: [0, 0.3826834, 0, 0.9238795], scale: [1, 2, 1], children: [3]},
  {mesh: 0, scale: [-1, 1, 1], translation: [-2.5, 0.5, 0]},
  {mesh: 1, translation: [0, 3, 0]},
];

// A cube of quads whose whole-number coordinates are written as a person's tool might write
// them: signs, leading zeros, exponents.
function plyAsciiCube() {
  const v = ['-1 -1 -1', '+1 -1 -1', '1e0 1 -1', '-1 0001 -1', '-1 -1 1', '1 -1 1.0', '1 1 1', '-1 1 10e-1'];
  const f = ['4 0 3 2 1', '4 4 5 6 7', '4 0 1 5 4', '4 2 3 7 6', '4 1 2 6 5', '4 0 4 7 3'];
  return Buffer.from(['ply', 'format ascii 1.0', 'element vertex 8', 'property int x', 'property int y',
    'property int z', 'element face 6', 'property list uchar int vertex_indices', 'end_header', ...v, ...f, ''].join('\n'));
}

// An OBJ of polygons, one of them concave, numbered from the end as well as from the start.
function objPolygons() {
  return Buffer.from(['v 0 0 0', 'v 4 0 0', 'v 4 4 0', 'v 2 1 0', 'v 0 4 0', 'v 0 0 -3', 'v 4 0 -3',
    'v 4 4 -3', 'v 0 4 -3', 'f 1 2 3 4 5', 'f -4 -3 -2 -1', 'f 1 6 7 2', 'f 2 7 8 3', 'f 5 9 6 1', ''].join('\n'));
}

// A .gltf of one triangle in a buffer of its own, the file uri.
export function oneTriangle(uri) {
  return Buffer.from(JSON.stringify({asset: {version: '2.0'}, scenes: [{nodes: [0]}],
    nodes: [{mesh: 0}], meshes: [{primitives: [{attributes: {POSITION: 0}}]}],
    accessors: [{bufferView: 0, componentType: 5126, count: 3, type: 'VEC3'}],
    bufferViews: [{buffer: 0, byteLength: 36}], buffers: [{byteLength: 36, uri}]}));
}

// The table: name, bytes, the files opened with it (a .gltf's buffers: {name: bytes}), the
// method when it is simplified, and for a refused file some of the converter's words (alone:
// its whole words, for a file the page alone refuses: one that names a file beside it that was
// not opened with it, or in a folder, or of a format only the native converter's general
// reader takes).
export function meshTable() {
  const ball = sphere(10, 16), cone = sphere(4, 6, 0.7);
  return [
    {name: 'polygons.obj', bytes: objPolygons()},
    {name: 'ball.obj', bytes: obj(ball)},
    {name: 'ball.stl', bytes: stlBinary(ball)},
    {name: 'ball-ascii.stl', bytes: stlAscii(ball)},
    {name: 'ball.ply', bytes: plyBinary(ball, true)},
    {name: 'cube.ply', bytes: plyAsciiCube()},
    {name: 'ball.off', bytes: off(ball)},
    {name: 'cube.off', bytes: offCube()},
    {name: 'scene.gltf', bytes: gltf([ball, sphere(4, 6, 0.7)], sceneNodes, [0, 1, 2], false)},
    {name: 'scene.glb', bytes: gltf([ball, sphere(4, 6, 0.7)], sceneNodes, [0, 1, 2], true)},
    // Its buffers in files beside it, opened with it: one for both meshes, one for each (one
    // named through "./", one with a "%" that stays a "%", as the converter takes them).
    {name: 'apart.gltf', ...gltf([ball, cone], sceneNodes, [0, 1, 2], false, ['apart.bin'])},
    {name: 'parts.gltf', ...gltf([ball, cone], sceneNodes, [0, 1, 2], false, ['./ball.bin', 'cone%20b.bin'])},
    {name: 'fine.glb', bytes: gltf([sphere(40, 60), sphere(6, 8)], sceneNodes, [0, 1, 2], true),
     simplified: 'edge collapse'},
    // Over budget: edge collapse brings a sphere down; a cone of one apex is clustered.
    {name: 'fine.stl', bytes: stlBinary(sphere(60, 90)), simplified: 'edge collapse'},
    {name: 'fine.obj', bytes: obj(sphere(48, 80, 3, [5, 1, 2])), simplified: 'edge collapse'},
    {name: 'fan.ply', bytes: plyBinary(fan(23200)), simplified: 'vertex clustering'},
    // Past 174,720 faces, clustered coarsely first; the converter's memory grows past its start.
    {name: 'dense.stl', bytes: stlBinary(sphere(300, 300)), simplified: 'vertex clustering, then edge collapse'},
    // Refused, in the converter's words.
    {name: 'short.stl', bytes: stlBinary(ball).subarray(0, 84 + 50 * 7 + 20), refused: 'cannot read it as a mesh'},
    {name: 'points.obj', bytes: Buffer.from('v 0 0 0\nv 1 0 0\nv 0 1 0\n'), refused: 'no triangles'},
    {name: 'open.ply', bytes: Buffer.from('ply\nformat ascii 1.0\nelement vertex 1\n'), refused: 'end_header'},
    {name: 'lone.gltf', bytes: oneTriangle('lone.bin'), alone: true,
     refused: 'cannot read it as a mesh: it refers to lone.bin, which is not among the files opened with it: ' +
       'choose lone.bin together with lone.gltf'},
    {name: 'outside.gltf', bytes: oneTriangle('../near.bin'), files: {'near.bin': Buffer.alloc(36)},
     refused: 'it refers to a file outside its folder (..)'},
    {name: 'folder.gltf', bytes: oneTriangle('sub/near.bin'), files: {'near.bin': Buffer.alloc(36)}, alone: true,
     refused: 'cannot read it as a mesh: it refers to sub/near.bin, a file in a folder; the page reads the ' +
       'files beside it by their names alone'},
    {name: 'model.fbx', bytes: Buffer.from('Kaydara FBX Binary  \0\x1a\0'),
     refused: 'cannot read it as a mesh here: only flatspin-convert\'s general reader takes a file of its ' +
       'format or layout', alone: true},
    {name: 'flat.stl', bytes: stlBinary([[[0, 0, 0], [1, 1, 1], [2, 2, 2]]]), refused: 'zero area'},
  ];
}
