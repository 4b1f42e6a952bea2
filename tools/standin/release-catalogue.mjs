// The stand-in downloads site's releases: from a releases file (releases.json
// beside this file, or a test's copy of it) to each channel's latest.json and
// release-history.json (schema version 2), with one Linux artifact per
// product and architecture whose bytes, size and SHA-256 are real.
//
// An artifact is a stand-in installer: a short text head that the installing
// opener (desktop-opener.sh) reads, then filler up to its size.
//
//   #corvane-standin-installer v1
//   bundle-id: <reverse-DNS prefix><key>
//   name: <name>
//   scheme: <scheme>
//   version: <version>
//   arch: <arch>
//   #end
import { createHash } from 'node:crypto';
import fs from 'node:fs';

export const ARCHES = ['x64', 'arm64'];
const BASE_SIZE = 1024 * 1024;

export function readReleases(file) {
  return JSON.parse(fs.readFileSync(file, 'utf8'));
}

const cache = new Map();

// The artifact of one product, version and architecture: {filename, path, bytes, size, sha256}.
export function artifact(product, version, arch, { rdnsPrefix }) {
  const id = `${rdnsPrefix}\n${product.key}\n${product.name}\n${product.scheme}\n${version}\n${arch}`;
  let a = cache.get(id);
  if (a) return a;
  const head =
    '#corvane-standin-installer v1\n' +
    `bundle-id: ${rdnsPrefix}${product.key}\nname: ${product.name}\nscheme: ${product.scheme}\n` +
    `version: ${version}\narch: ${arch}\n#end\n`;
  // Sizes differ by product and version so that a wrong artifact shows.
  const size = BASE_SIZE + 4096 * ((product.key.length * 7 + version.length * 13 + arch.length) % 64);
  const line = Buffer.from(`# ${product.name} ${version} ${arch} stand-in payload\n`);
  const bytes = Buffer.alloc(size);
  bytes.write(head, 0);
  bytes.fill(line, Buffer.byteLength(head));
  const filename = `${product.name}-${version}-linux-${arch}.run`;
  a = {
    filename,
    path: `/artifacts/${product.key}/${version}/${filename}`,
    bytes,
    size,
    sha256: createHash('sha256').update(bytes).digest('hex'),
  };
  cache.set(id, a);
  return a;
}

function release(rel, channel, products, origin, options) {
  return {
    version: rel.version,
    channel,
    publishedAt: rel.publishedAt,
    ...(rel.notes === undefined ? {} : { notes: rel.notes }),
    artifacts: products.flatMap((p) =>
      ARCHES.map((arch) => {
        const a = artifact(p, rel.version, arch, options);
        return {
          app: p.key,
          platform: 'linux',
          arch,
          filename: a.filename,
          url: `${origin}${a.path}`,
          sha256: a.sha256,
          size: a.size,
          signed: false,
        };
      }),
    ),
  };
}

// {latest, history} documents of `channel`, or null when the channel is not published.
// `origin` is the site's public origin (https://downloads.<root domain>).
export function channelDocuments(releases, channel, { origin, rdnsPrefix }) {
  const ch = releases.channels?.[channel];
  if (!ch) return null;
  const products = releases.products;
  const all = [...ch.releases]
    .sort((a, b) => (a.publishedAt < b.publishedAt ? 1 : a.publishedAt > b.publishedAt ? -1 : 0))
    .map((r) => release(r, channel, products, origin, { rdnsPrefix }));
  const generatedAt = all[0]?.publishedAt ?? null;
  return {
    latest: {
      schemaVersion: 2,
      generatedAt,
      latest: ch.latest,
      releases: all.filter((r) => r.version === ch.latest),
    },
    history: { schemaVersion: 2, channel, releases: all },
  };
}

// The artifact served at `pathname`, or null.
export function artifactAt(releases, pathname, { rdnsPrefix }) {
  const m = pathname.match(/^\/artifacts\/([a-z]+)\/([^/]+)\/([^/]+)$/);
  if (!m) return null;
  const product = releases.products.find((p) => p.key === m[1]);
  const published = Object.values(releases.channels ?? {}).some((ch) => ch.releases.some((r) => r.version === m[2]));
  if (!product || !published) return null;
  const a = ARCHES.map((arch) => artifact(product, m[2], arch, { rdnsPrefix })).find((x) => x.filename === m[3]);
  return a ?? null;
}
