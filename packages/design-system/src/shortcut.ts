const MODIFIER_SYMBOLS = new Set(["⌘", "⌥", "⇧", "⌃"]);

const APPLE: Record<string, string> = {
  mod: "⌘", cmd: "⌘", command: "⌘", "⌘": "⌘",
  ctrl: "⌃", control: "⌃", "⌃": "⌃",
  alt: "⌥", option: "⌥", "⌥": "⌥",
  shift: "⇧", "⇧": "⇧",
};

const OTHER: Record<string, string> = {
  mod: "Ctrl", cmd: "Ctrl", command: "Ctrl", "⌘": "Ctrl",
  ctrl: "Ctrl", control: "Ctrl", "⌃": "Ctrl",
  alt: "Alt", option: "Alt", "⌥": "Alt",
  shift: "Shift", "⇧": "Shift",
};

export function isApplePlatform(platform?: string): boolean {
  const text = platform ?? (typeof navigator === "undefined" ? "" : navigator.platform || "");
  return /mac|iphone|ipad|ipod/i.test(text);
}

/** "mod+k" -> "⌘ K" on Apple platforms, "Ctrl K" elsewhere. */
export function formatShortcutForPlatform(shortcut: string, apple: boolean): string {
  const tokens: string[] = [];
  for (const raw of shortcut.split(/[\s+]+/)) {
    if (!raw) continue;
    const chars = Array.from(raw);
    let i = 0;
    while (i < chars.length && MODIFIER_SYMBOLS.has(chars[i]!)) tokens.push(chars[i++]!);
    if (i < chars.length) tokens.push(chars.slice(i).join(""));
  }
  const table = apple ? APPLE : OTHER;
  return tokens
    .map((token) => {
      const mapped = table[token.toLowerCase()];
      if (mapped) return mapped;
      return Array.from(token).length === 1 ? token.toUpperCase() : token;
    })
    .join(" ");
}
