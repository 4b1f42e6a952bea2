import { cloneElement, useEffect, useId, useRef, useState, type ReactElement, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { Kbd } from "./Kbd";

export type TooltipPlacement = "top" | "bottom" | "left" | "right";

export interface TooltipProps {
  content: ReactNode;
  children: ReactElement<Record<string, unknown>>;
  delay?: number;
  placement?: TooltipPlacement;
  shortcut?: string;
}

const OFFSET = 4;

export function Tooltip({ content, children, delay = 300, placement = "top", shortcut }: TooltipProps) {
  const [anchor, setAnchor] = useState<DOMRect | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const id = useId();

  const clear = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };
  useEffect(() => clear, []);

  const show = (el: HTMLElement) => {
    clear();
    const rect = el.getBoundingClientRect();
    if (delay <= 0) setAnchor(rect);
    else timer.current = setTimeout(() => setAnchor(rect), delay);
  };
  const hide = () => {
    clear();
    setAnchor(null);
  };

  const position = (r: DOMRect): React.CSSProperties => {
    switch (placement) {
      case "bottom":
        return { left: r.left + r.width / 2, top: r.bottom + OFFSET, transform: "translateX(-50%)" };
      case "left":
        return { left: r.left - OFFSET, top: r.top + r.height / 2, transform: "translate(-100%, -50%)" };
      case "right":
        return { left: r.right + OFFSET, top: r.top + r.height / 2, transform: "translateY(-50%)" };
      default:
        return { left: r.left + r.width / 2, top: r.top - OFFSET, transform: "translate(-50%, -100%)" };
    }
  };

  const child = children.props;
  const trigger = cloneElement(children, {
    "aria-describedby": anchor ? id : (child["aria-describedby"] as string | undefined),
    onMouseEnter: (e: React.MouseEvent<HTMLElement>) => {
      (child.onMouseEnter as ((e: React.MouseEvent) => void) | undefined)?.(e);
      show(e.currentTarget);
    },
    onMouseLeave: (e: React.MouseEvent<HTMLElement>) => {
      (child.onMouseLeave as ((e: React.MouseEvent) => void) | undefined)?.(e);
      hide();
    },
    onFocus: (e: React.FocusEvent<HTMLElement>) => {
      (child.onFocus as ((e: React.FocusEvent) => void) | undefined)?.(e);
      show(e.currentTarget);
    },
    onBlur: (e: React.FocusEvent<HTMLElement>) => {
      (child.onBlur as ((e: React.FocusEvent) => void) | undefined)?.(e);
      hide();
    },
  });

  return (
    <>
      {trigger}
      {anchor &&
        createPortal(
          <div id={id} role="tooltip" className="ph-tooltip" data-placement={placement} style={position(anchor)}>
            <span>{content}</span>
            {shortcut && <Kbd shortcut={shortcut} />}
          </div>,
          document.body,
        )}
    </>
  );
}
