#!/usr/bin/env node
// Compiles the built web interface into the program:
//   node tools/embed-assets.mjs <web out dir> <generated .cpp>
// Every file becomes an entry "/<relative path>" of a hash-and-displace map;
// identical files share one Brotli stream (quality 11). The script hashes
// (every *.js asset) and each page's inline-script hashes are computed from the
// same bytes, for the page policy. A missing or empty folder gives an empty store.
// The map hash must stay identical to hash_path() in apps/launcher/core/src/config/assets.cpp.
import { createHash } from 'node:crypto';
import { mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join, relative, sep } from 'node:path';
import { brotliCompressSync, constants as zc } from 'node:zlib';

const [outDir, target] = process.argv.slice(2);
if (!outDir || !target) {
  console.error('usage: embed-assets.mjs <web out dir> <generated .cpp>');
  process.exit(2);
}

// ---- files ----
function walk(dir) {
  let names;
  try {
    if (!statSync(dir).isDirectory()) return [];
    names = readdirSync(dir);
  } catch {
    return [];
  }
  const out = [];
  for (const name of names.sort()) {
    const full = join(dir, name);
    const st = statSync(full);
    if (st.isDirectory()) out.push(...walk(full));
    else if (st.isFile()) out.push(full);
  }
  return out;
}

const files = walk(outDir)
  .map((full) => ({ path: '/' + relative(outDir, full).split(sep).join('/'), bytes: readFileSync(full) }))
  .sort((a, b) => Buffer.compare(Buffer.from(a.path), Buffer.from(b.path)));

// ---- hashes ----
const sha256b64 = (bytes) => `'sha256-${createHash('sha256').update(bytes).digest('base64')}'`;

// Bodies of <script> elements without a src attribute, in document order.
function inlineScripts(html) {
  const bodies = [];
  const lower = html.toLowerCase();
  let i = 0;
  while (i < html.length) {
    if (lower.startsWith('<!--', i)) {
      const end = lower.indexOf('-->', i + 4);
      i = end < 0 ? html.length : end + 3;
      continue;
    }
    if (lower.startsWith('<script', i) && /[\s>/]/.test(html[i + 7] ?? '')) {
      // Attributes up to the closing ">", honouring quotes.
      let j = i + 7;
      let quote = null;
      let hasSrc = false;
      let attrs = '';
      for (; j < html.length; j++) {
        const c = html[j];
        if (quote) {
          if (c === quote) quote = null;
          attrs += ' ';
          continue;
        }
        if (c === '"' || c === "'") {
          quote = c;
          attrs += ' ';
          continue;
        }
        if (c === '>') break;
        attrs += c;
      }
      if (/(^|[\s/])src(\s*=|[\s/]|$)/i.test(attrs)) hasSrc = true;
      const bodyStart = j + 1;
      const close = lower.indexOf('</script', bodyStart);
      const bodyEnd = close < 0 ? html.length : close;
      if (!hasSrc) bodies.push(html.slice(bodyStart, bodyEnd));
      const after = close < 0 ? html.length : lower.indexOf('>', close);
      i = after < 0 ? html.length : after + 1;
      continue;
    }
    i++;
  }
  return bodies;
}

const scriptHashes = files
  .filter((f) => f.path.endsWith('.js'))
  .map((f) => sha256b64(f.bytes))
  .sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));

const pages = files
  .filter((f) => f.path.endsWith('.html'))
  .map((f) => ({
    path: f.path,
    hashes: inlineScripts(f.bytes.toString('utf8')).map((body) => sha256b64(Buffer.from(body, 'utf8'))),
  }));

// ---- streams, deduplicated by content ----
const streams = [];
const byDigest = new Map();
for (const f of files) {
  const digest = createHash('sha256').update(f.bytes).digest('hex');
  let index = byDigest.get(digest);
  if (index === undefined) {
    index = streams.length;
    byDigest.set(digest, index);
    streams.push(
      brotliCompressSync(f.bytes, {
        params: {
          [zc.BROTLI_PARAM_QUALITY]: 11,
          [zc.BROTLI_PARAM_SIZE_HINT]: f.bytes.length,
        },
      }),
    );
  }
  f.stream = index;
}

// ---- hash-and-displace ----
const M64 = (1n << 64n) - 1n;
const M32 = 0xffffffffn;
function mix64(z) {
  z ^= z >> 30n;
  z = (z * 0xbf58476d1ce4e5b9n) & M64;
  z ^= z >> 27n;
  z = (z * 0x94d049bb133111ebn) & M64;
  z ^= z >> 31n;
  return z;
}
function hashPath(path, key) {
  let h = 0xcbf29ce484222325n ^ key;
  for (const c of Buffer.from(path, 'utf8')) {
    h ^= BigInt(c);
    h = (h * 0x100000001b3n) & M64;
  }
  const h1 = mix64(h);
  const h2 = mix64(h1 ^ 0x9e3779b97f4a7c15n);
  return { g: Number(h1 >> 32n), f1: Number(h1 & M32), f2: Number(h2 & M32) };
}
const slotOf = (h, d1, d2, n) => ((((d2 + Math.imul(h.f1, d1)) >>> 0) + h.f2) >>> 0) % n;

function tryBuild(keys, key) {
  const n = keys.length;
  const nb = Math.ceil(n / 5);
  const hashes = keys.map((k) => hashPath(k, key));
  const buckets = Array.from({ length: nb }, (_, i) => ({ index: i, items: [] }));
  hashes.forEach((h, i) => buckets[h.g % nb].items.push(i));
  buckets.sort((a, b) => b.items.length - a.items.length || a.index - b.index);
  const disps = new Array(nb).fill(null).map(() => [0, 0]);
  const slots = new Array(n).fill(-1);
  for (const bucket of buckets) {
    if (bucket.items.length === 0) continue;
    let placed = false;
    search: for (let d1 = 0; d1 < n; d1++) {
      for (let d2 = 0; d2 < n; d2++) {
        const taken = new Set();
        let ok = true;
        for (const i of bucket.items) {
          const s = slotOf(hashes[i], d1, d2, n);
          if (slots[s] !== -1 || taken.has(s)) {
            ok = false;
            break;
          }
          taken.add(s);
        }
        if (!ok) continue;
        for (const i of bucket.items) slots[slotOf(hashes[i], d1, d2, n)] = i;
        disps[bucket.index] = [d1, d2];
        placed = true;
        break search;
      }
    }
    if (!placed) return null;
  }
  return { key, disps, order: slots };
}
function buildMap(keys) {
  if (keys.length === 0) return { key: 0n, disps: [], order: [] };
  for (let seed = 0n; seed < 100000n; seed++) {
    const built = tryBuild(keys, mix64(seed + 1n));
    if (built) return built;
  }
  throw new Error('no perfect hash found');
}

const assetMap = buildMap(files.map((f) => f.path));
const pageMap = buildMap(pages.map((p) => p.path));

// ---- C++ ----
const cstr = (s) => JSON.stringify(s); // paths and hashes: printable text
function bytesLiteral(buf) {
  const lines = [];
  let line = '';
  for (const b of buf) {
    if (b >= 0x20 && b < 0x7f && b !== 0x22 && b !== 0x5c && b !== 0x3f) line += String.fromCharCode(b);
    else line += '\\' + b.toString(8).padStart(3, '0');
    if (line.length >= 96) {
      lines.push(`"${line}"`);
      line = '';
    }
  }
  if (line.length || lines.length === 0) lines.push(`"${line}"`);
  return lines.join('\n');
}

let out = '';
const rawTotal = files.reduce((s, f) => s + f.bytes.length, 0);
const packedTotal = streams.reduce((s, b) => s + b.length, 0);
out += `// Generated by tools/embed-assets.mjs; do not edit.\n`;
out += `// ${files.length} files, ${streams.length} streams, ${packedTotal} compressed bytes for ${rawTotal} bytes.\n`;
out += `#include "src/config/assets.h"\n\nnamespace corvane::assets {\nnamespace {\n\n`;
streams.forEach((buf, i) => {
  out += `const unsigned char kStream${i}[${buf.length + 1}] =\n${bytesLiteral(buf)};\n\n`;
});
const span = (name, count) => (count ? `std::span(${name})` : `{}`);
if (files.length) {
  out += `constexpr AssetEntry kEntries[] = {\n`;
  for (const i of assetMap.order) {
    const f = files[i];
    out += `    {${cstr(f.path)}, kStream${f.stream}, ${streams[f.stream].length}, ${f.bytes.length}},\n`;
  }
  out += `};\nconstexpr Displacement kDisplacements[] = {\n`;
  for (const [d1, d2] of assetMap.disps) out += `    {${d1}u, ${d2}u},\n`;
  out += `};\n`;
}
if (scriptHashes.length) {
  out += `constexpr ScriptHash kScriptHashes[] = {\n`;
  for (const h of scriptHashes) out += `    {HashKind::Script, ${cstr(h)}},\n`;
  out += `};\n`;
}
pages.forEach((p, i) => {
  if (!p.hashes.length) return;
  out += `constexpr ScriptHash kPage${i}[] = {\n`;
  for (const h of p.hashes) out += `    {HashKind::Script, ${cstr(h)}},\n`;
  out += `};\n`;
});
if (pages.length) {
  out += `constexpr PageHashEntry kPages[] = {\n`;
  for (const i of pageMap.order) {
    const p = pages[i];
    out += p.hashes.length
      ? `    {${cstr(p.path)}, kPage${i}, ${p.hashes.length}},\n`
      : `    {${cstr(p.path)}, nullptr, 0},\n`;
  }
  out += `};\nconstexpr Displacement kPageDisplacements[] = {\n`;
  for (const [d1, d2] of pageMap.disps) out += `    {${d1}u, ${d2}u},\n`;
  out += `};\n`;
}
out += `\nconstexpr AssetTable kTable{\n`;
out += `    ${span('kEntries', files.length)}, ${span('kDisplacements', files.length)}, 0x${assetMap.key.toString(16)}ULL,\n`;
out += `    ${span('kScriptHashes', scriptHashes.length)},\n`;
out += `    ${span('kPages', pages.length)}, ${span('kPageDisplacements', pages.length)}, 0x${pageMap.key.toString(16)}ULL,\n`;
out += `};\n\n}  // namespace\n\nconst AssetTable& embedded_asset_table() { return kTable; }\n\n}  // namespace corvane::assets\n`;

mkdirSync(dirname(target), { recursive: true });
writeFileSync(target, out);
console.log(
  `embed-assets: ${files.length} files, ${streams.length} streams, ${packedTotal} bytes for ${rawTotal} bytes`,
);
