import { useEffect, useState, type HTMLAttributes } from "react";
import { cx } from "../cx";
import { formatShortcutForPlatform, isApplePlatform } from "../shortcut";

export interface KbdProps extends HTMLAttributes<HTMLElement> {
  shortcut: string;
}

/** Shows the shortcut as written until the platform is known after mount. */
export function Kbd({ shortcut, className, ...rest }: KbdProps) {
  const [apple, setApple] = useState<boolean | null>(null);
  useEffect(() => setApple(isApplePlatform()), []);
  return (
    <kbd className={cx("ph-kbd", className)} {...rest}>
      {apple === null ? shortcut : formatShortcutForPlatform(shortcut, apple)}
    </kbd>
  );
}
