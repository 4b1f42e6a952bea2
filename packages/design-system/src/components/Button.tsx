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

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { variant = "primary", size = "md", leftIcon, rightIcon, loading = false, disabled, className, children, title, type, ...rest },
  ref,
) {
  const label = typeof children === "string" ? children : undefined;
  return (
    <button
      ref={ref}
      type={type ?? "button"}
      className={cx("ph-button", className)}
      data-variant={variant}
      data-size={size}
      data-loading={loading ? "true" : undefined}
      aria-busy={loading || undefined}
      disabled={disabled || loading}
      title={title ?? label}
      {...rest}
    >
      {loading ? <Loader2 className="ph-spin" size={16} aria-hidden /> : leftIcon ? <span className="ph-button-icon">{leftIcon}</span> : null}
      {children != null && <span className="ph-button-label">{children}</span>}
      {rightIcon && <span className="ph-button-icon">{rightIcon}</span>}
    </button>
  );
});
