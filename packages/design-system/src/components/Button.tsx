import { forwardRef, type ButtonHTMLAttributes, type ReactNode } from "react";
import { Loader2 } from "lucide-react";
import { cx } from "../cx";

export type ButtonVariant = "primary" | "secondary" | "ghost" | "danger";
export type ButtonSize = "sm" | "md" | "lg";

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ButtonSize;
  leftIcon?: ReactNode;
  rightIcon?: ReactNode;
  loading?: boolean;
}

/**
 * The label's own tooltip, given only while the label is cut short: a native
 * tooltip cannot follow the page, so one that told nothing new would stay on
 * screen after the button has moved on (a coach step, a closed dialog).
 */
function syncLabelTooltip(button: HTMLButtonElement, text: string) {
  const label = button.querySelector<HTMLElement>(".ph-button-label");
  const cut = label !== null && label.scrollWidth > label.clientWidth;
  if (cut) button.title = text;
  else button.removeAttribute("title");
}

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { variant = "primary", size = "md", leftIcon, rightIcon, loading = false, disabled, className, children, title, type, onClick, onPointerEnter, onFocus, ...rest },
  ref,
) {
  const label = typeof children === "string" ? children : undefined;
  const tooltip = title === undefined && label !== undefined ? label : undefined;
  return (
    <button
      ref={ref}
      type={type ?? "button"}
      className={cx("ph-button", className)}
      data-variant={variant}
      data-size={size}
      data-loading={loading ? "true" : undefined}
      aria-busy={loading || undefined}
      // A running button stays focusable, so the keyboard focus does not fall to the page
      // while it runs; its clicks are ignored instead.
      aria-disabled={loading && !disabled ? true : undefined}
      disabled={disabled}
      title={title}
      onClick={(e) => {
        if (loading) {
          e.preventDefault();
          return;
        }
        onClick?.(e);
      }}
      onPointerEnter={(e) => {
        if (tooltip !== undefined) syncLabelTooltip(e.currentTarget, tooltip);
        onPointerEnter?.(e);
      }}
      onFocus={(e) => {
        if (tooltip !== undefined) syncLabelTooltip(e.currentTarget, tooltip);
        onFocus?.(e);
      }}
      {...rest}
    >
      {loading ? <Loader2 className="ph-spin" size={16} aria-hidden /> : leftIcon ? <span className="ph-button-icon">{leftIcon}</span> : null}
      {children != null && <span className="ph-button-label">{children}</span>}
      {rightIcon && <span className="ph-button-icon">{rightIcon}</span>}
    </button>
  );
});
