import { osArch, osPlatform } from "@corvane/app-runtime";
import { latestRelease, type ReleaseArtifact, type ReleaseManifest } from "./manifest";

export type ReleasePlatform = "macos" | "windows" | "linux";
export type ReleaseArch = "arm64" | "x64";

function safely(read: () => string): string | null {
  try {
    return read();
  } catch {
    return null;
  }
}

/** This machine's platform as the manifests name it; "linux" unless the shell says otherwise. */
export function currentPlatform(): ReleasePlatform {
  const platform = safely(osPlatform);
  return platform === "windows" || platform === "macos" ? platform : "linux";
}

/** This machine's architecture as the manifests name it. */
export function currentArch(): ReleaseArch {
  return safely(osArch) === "aarch64" ? "arm64" : "x64";
}

/**
 * The latest release's artifact for this product and machine: the exact
 * architecture first, else a universal build, else none.
 */
export function resolveArtifact(
  manifest: ReleaseManifest,
  productKey: string,
  platform: string = currentPlatform(),
  arch: string = currentArch(),
): ReleaseArtifact | null {
  const release = latestRelease(manifest);
  if (!release) return null;
  const candidates = release.artifacts.filter((a) => a.app === productKey && a.platform === platform);
  return candidates.find((a) => a.arch === arch) ?? candidates.find((a) => a.arch === "universal") ?? null;
}
