// Manifest requests: the page's own HTTPS GET, or the core's allow-listed fetch
// when the user has saved a proxy (the page cannot use a proxy itself).
import { DOWNLOADS_ORIGIN, fetchText, kvStore, readProxyConfig, type KvStore, type UpdateChannel } from "@corvane/app-runtime";
import { parseManifest, parseReleaseHistory, type ReleaseHistory, type ReleaseManifest } from "./manifest";

/** What the loaders read from an answer. A browser `Response` fits. */
export interface ManifestResponse {
  status: number;
  text(): Promise<string>;
  /** Set when the request itself failed (no answer from the site); the cause. */
  failure?: string;
  /** The proxy the request went through, as "host:port". */
  proxy?: string;
}

export type ManifestFetcher = (url: string) => Promise<ManifestResponse>;

/** The most a manifest or release history may hold; a longer file is a fault of the file. */
export const MANIFEST_MAX_BYTES = 1024 * 1024;

/** A file longer than the bound. */
export class ManifestTooLarge extends Error {
  constructor() {
    super(`the file is larger than ${MANIFEST_MAX_BYTES} bytes`);
  }
}

export function manifestUrl(channel: UpdateChannel, origin: string = DOWNLOADS_ORIGIN): string {
  return `${origin}/${channel}/latest.json`;
}

export function releaseHistoryUrl(channel: UpdateChannel, origin: string = DOWNLOADS_ORIGIN): string {
  return `${origin}/${channel}/release-history.json`;
}

/** The body as text, reading no more than the bound (the rest is never fetched). */
export async function readCappedText(response: Response, limit: number = MANIFEST_MAX_BYTES): Promise<string> {
  const declared = Number(response.headers.get("content-length"));
  if (Number.isFinite(declared) && declared > limit) {
    void response.body?.cancel().catch(() => undefined);
    throw new ManifestTooLarge();
  }
  if (!response.body) {
    const text = await response.text();
    if (new TextEncoder().encode(text).length > limit) throw new ManifestTooLarge();
    return text;
  }
  const reader = response.body.getReader();
  const chunks: Uint8Array[] = [];
  let length = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    length += value.length;
    if (length > limit) {
      void reader.cancel().catch(() => undefined);
      throw new ManifestTooLarge();
    }
    chunks.push(value);
  }
  const bytes = new Uint8Array(length);
  let at = 0;
  for (const c of chunks) {
    bytes.set(c, at);
    at += c.length;
  }
  return new TextDecoder().decode(bytes);
}

export const defaultManifestFetcher: ManifestFetcher = async (url) => {
  let response: Response;
  try {
    response = await fetch(url, { cache: "no-store" });
  } catch (reason) {
    return { status: 0, text: () => Promise.resolve(""), failure: reason instanceof Error ? reason.message : String(reason) };
  }
  return { status: response.status, text: () => readCappedText(response) };
};

function textResponse(status: number, body: string, extra: Partial<ManifestResponse> = {}): ManifestResponse {
  return { status, text: () => Promise.resolve(body), ...extra };
}

function proxyLabel(proxy: { host: string; port: number }): string {
  return `${proxy.host}:${proxy.port}`;
}

/**
 * A fetcher through the core's `fetch_text` with this proxy. Its text is a status
 * 200; any failure reads as status 502 with the core's text as the cause.
 */
export function proxyManifestFetcher(proxy: NonNullable<ReturnType<typeof readProxyConfig>>): ManifestFetcher {
  const via = proxyLabel(proxy);
  return async (url) => {
    try {
      const result = await fetchText(url, proxy);
      if (result.ok && typeof result.value === "string") {
        // The core bounds its reply too; this keeps the rule whichever way a file came.
        if (new TextEncoder().encode(result.value).length > MANIFEST_MAX_BYTES) {
          return { status: 200, text: () => Promise.reject(new ManifestTooLarge()), proxy: via };
        }
        return textResponse(200, result.value, { proxy: via });
      }
      return textResponse(502, "", { failure: result.ok ? "no text in the reply" : result.error.message, proxy: via });
    } catch (reason) {
      return textResponse(502, "", { failure: String(reason), proxy: via });
    }
  };
}

/** The proxy fetcher when a valid proxy is stored now, else undefined (the default fetcher). */
export function activeManifestFetcher(store: KvStore = kvStore): ManifestFetcher | undefined {
  const proxy = readProxyConfig(store);
  return proxy ? proxyManifestFetcher(proxy) : undefined;
}

/**
 * Why a file could not be used: the site could not be reached ("network", also
 * through a proxy), it answered with an unsuccessful status ("status"), or what
 * it sent is not a valid file ("file": unreadable, too large, against the schema).
 */
export interface ManifestFault {
  kind: "network" | "status" | "file";
  status?: number;
  proxy?: string;
  detail: string;
}

export type FileLoad<T> = { ok: true; value: T } | { ok: false; fault: ManifestFault };

async function loadFile<T>(url: string, fetcher: ManifestFetcher, parse: (value: unknown) => T | null): Promise<FileLoad<T>> {
  let response: ManifestResponse;
  try {
    response = await fetcher(url);
  } catch (reason) {
    return { ok: false, fault: { kind: "network", detail: String(reason) } };
  }
  const proxy = typeof response?.proxy === "string" ? { proxy: response.proxy } : {};
  if (typeof response?.failure === "string") return { ok: false, fault: { kind: "network", detail: response.failure, ...proxy } };
  const status = response?.status;
  if (typeof status !== "number" || status < 200 || status > 299) {
    // Without a cause of its own, a proxy's 502 is the proxy's failure, not the site's answer.
    return { ok: false, fault: { kind: "status", status: typeof status === "number" ? status : 0, detail: `status ${String(status)}`, ...proxy } };
  }
  let text: string;
  try {
    text = await response.text();
  } catch (reason) {
    // A body cut off on the way is the network's fault; one over the bound is the file's.
    const kind = reason instanceof ManifestTooLarge ? "file" : "network";
    return { ok: false, fault: { kind, detail: reason instanceof Error ? reason.message : String(reason), ...proxy } };
  }
  let value: T | null;
  try {
    value = parse(JSON.parse(text));
  } catch (reason) {
    return { ok: false, fault: { kind: "file", detail: reason instanceof Error ? reason.message : String(reason), ...proxy } };
  }
  if (value === null) return { ok: false, fault: { kind: "file", detail: "not a valid file of schema version 2", ...proxy } };
  return { ok: true, value };
}

/** The channel's validated manifest, or why it could not be had. Never throws. */
export function fetchManifest(channel: UpdateChannel = "stable", fetcher: ManifestFetcher = defaultManifestFetcher): Promise<FileLoad<ReleaseManifest>> {
  return loadFile(manifestUrl(channel), fetcher, parseManifest);
}

/** The channel's validated release history, or why it could not be had. Never throws. */
export function fetchReleaseHistory(
  channel: UpdateChannel = "stable",
  fetcher: ManifestFetcher = defaultManifestFetcher,
): Promise<FileLoad<ReleaseHistory>> {
  return loadFile(releaseHistoryUrl(channel), fetcher, parseReleaseHistory);
}

/** What to tell the user about a file that could not be had. */
export function manifestFaultMessage(fault: ManifestFault): string {
  if (fault.kind === "file") return "The downloads site's release list could not be read. Retry in a moment.";
  if (fault.proxy) return `Couldn't reach the downloads site through the proxy at ${fault.proxy}. Check the proxy in Settings and retry.`;
  if (fault.kind === "status") return `The downloads site answered with status ${fault.status}. Retry in a moment.`;
  return "Couldn't reach the downloads site. Check your connection and retry.";
}
