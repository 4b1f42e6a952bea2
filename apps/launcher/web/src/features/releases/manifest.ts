// The downloads site's two JSON files per channel, schema version 2. Any fault in a
// file makes the whole file read as empty: an install must never act on a release
// record that is only partly understood.
import type { UpdateChannel } from "@corvane/app-runtime";

export interface ReleaseArtifact {
  app: string;
  platform: string;
  arch: string;
  filename: string;
  url: string;
  sha256: string;
  size: number;
  signed: boolean;
}

export interface Release {
  version: string;
  channel: string;
  publishedAt: string;
  notes?: string;
  artifacts: ReleaseArtifact[];
}

export interface ReleaseManifest {
  schemaVersion: 2;
  generatedAt: string | null;
  latest: string | null;
  releases: Release[];
}

export interface ReleaseHistory {
  schemaVersion: 2;
  channel: UpdateChannel;
  releases: Release[];
}

export const MANIFEST_SCHEMA_VERSION = 2;

export function emptyManifest(): ReleaseManifest {
  return { schemaVersion: 2, generatedAt: null, latest: null, releases: [] };
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

const ARTIFACT_TEXT_FIELDS = ["app", "platform", "arch", "filename", "url", "sha256"] as const;

/** An artifact with every field of its exact type, reduced to those fields; else null. */
export function parseArtifact(value: unknown): ReleaseArtifact | null {
  if (!isRecord(value)) return null;
  for (const field of ARTIFACT_TEXT_FIELDS) if (typeof value[field] !== "string") return null;
  if (typeof value.size !== "number" || !Number.isFinite(value.size)) return null;
  if (typeof value.signed !== "boolean") return null;
  return {
    app: value.app as string,
    platform: value.platform as string,
    arch: value.arch as string,
    filename: value.filename as string,
    url: value.url as string,
    sha256: value.sha256 as string,
    size: value.size,
    signed: value.signed,
  };
}

/** A release whose required fields hold and whose every artifact is valid; else null. */
export function parseRelease(value: unknown): Release | null {
  if (!isRecord(value)) return null;
  const { version, channel, publishedAt, notes, artifacts } = value;
  if (typeof version !== "string" || typeof channel !== "string" || typeof publishedAt !== "string") return null;
  if ("notes" in value && typeof notes !== "string") return null;
  if (!Array.isArray(artifacts)) return null;
  const parsed: ReleaseArtifact[] = [];
  for (const a of artifacts) {
    const artifact = parseArtifact(a);
    if (!artifact) return null;
    parsed.push(artifact);
  }
  const release: Release = { version, channel, publishedAt, artifacts: parsed };
  if (typeof notes === "string") release.notes = notes;
  return release;
}

function parseReleases(value: unknown): Release[] | null {
  if (!Array.isArray(value)) return null;
  const releases: Release[] = [];
  for (const r of value) {
    const release = parseRelease(r);
    if (!release) return null;
    releases.push(release);
  }
  return releases;
}

/** A parsed `latest.json`, or null when any rule fails. */
export function parseManifest(value: unknown): ReleaseManifest | null {
  if (!isRecord(value) || value.schemaVersion !== MANIFEST_SCHEMA_VERSION) return null;
  const releases = parseReleases(value.releases);
  if (!releases) return null;
  return {
    schemaVersion: 2,
    generatedAt: typeof value.generatedAt === "string" ? value.generatedAt : null,
    latest: typeof value.latest === "string" ? value.latest : null,
    releases,
  };
}

/** A parsed `release-history.json`, or null when any rule fails. */
export function parseReleaseHistory(value: unknown): ReleaseHistory | null {
  if (!isRecord(value) || value.schemaVersion !== MANIFEST_SCHEMA_VERSION) return null;
  if (value.channel !== "stable" && value.channel !== "beta") return null;
  const releases = parseReleases(value.releases);
  if (!releases) return null;
  return { schemaVersion: 2, channel: value.channel, releases };
}

/** The release named by the manifest's `latest`, or null. */
export function latestRelease(manifest: ReleaseManifest): Release | null {
  if (manifest.latest === null) return null;
  return manifest.releases.find((r) => r.version === manifest.latest) ?? null;
}
