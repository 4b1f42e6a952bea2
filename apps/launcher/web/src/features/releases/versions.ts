// Release versions: dot-separated runs of ASCII digits with an optional leading "v".
// Anything else ("1.2.3-beta", "+1", "1e2", "0x10") is not a version, so an update
// is never offered on a guess.

/** The parts of a version as digit runs without leading zeros, or null. */
export function parseVersion(text: string): string[] | null {
  let rest = text.trim();
  if (rest.startsWith("v") || rest.startsWith("V")) rest = rest.slice(1);
  if (rest === "") return null;
  const parts: string[] = [];
  for (const raw of rest.split(".")) {
    const part = raw.trim();
    if (!/^\d+$/.test(part)) return null;
    parts.push(part.replace(/^0+(?=\d)/, ""));
  }
  return parts;
}

// Digit runs without leading zeros compare exactly by length, then as text (no
// precision loss on long parts).
function compareParts(a: string, b: string): number {
  if (a.length !== b.length) return a.length > b.length ? 1 : -1;
  return a === b ? 0 : a > b ? 1 : -1;
}

/** 1 when `a` is newer, -1 when older, 0 when equal, null when either is not a version. */
export function compareVersions(a: string, b: string): 1 | -1 | 0 | null {
  const pa = parseVersion(a);
  const pb = parseVersion(b);
  if (!pa || !pb) return null;
  const length = Math.max(pa.length, pb.length);
  for (let i = 0; i < length; i += 1) {
    const c = compareParts(pa[i] ?? "0", pb[i] ?? "0");
    if (c !== 0) return c as 1 | -1;
  }
  return 0;
}
