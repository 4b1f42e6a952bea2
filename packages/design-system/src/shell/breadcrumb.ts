export interface Crumb {
  label: string;
  target: string;
  current: boolean;
}

function title(part: string): string {
  return part
    .split("-")
    .filter(Boolean)
    .map((w) => w.charAt(0).toUpperCase() + w.slice(1))
    .join(" ");
}

/** "/whats-new" -> [Whats New]; "/" -> none. */
export function breadcrumbFromPath(path: string): Crumb[] {
  const parts = path.split("/").filter(Boolean);
  return parts.map((part, i) => ({
    label: title(part),
    target: "/" + parts.slice(0, i + 1).join("/"),
    current: i === parts.length - 1,
  }));
}
