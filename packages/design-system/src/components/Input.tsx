import { forwardRef, useId, type InputHTMLAttributes, type ReactNode } from "react";
import { cx } from "../cx";
import { FIELD_FOCUS, FIELD_STATUS } from "../field-styles";

export interface InputProps extends Omit<InputHTMLAttributes<HTMLInputElement>, "size"> {
  inputSize?: "sm" | "md";
  error?: string;
  warning?: string;
  success?: string;
  leftIcon?: ReactNode;
  rightIcon?: ReactNode;
}

export const Input = forwardRef<HTMLInputElement, InputProps>(function Input(
  { inputSize = "md", error, warning, success, leftIcon, rightIcon, className, id, ...rest },
  ref,
) {
  const autoId = useId();
  const fieldId = id ?? autoId;
  // An empty text counts as absent, so the border and the text always come from the same message.
  const status = error ? "error" : warning ? "warning" : success ? "success" : undefined;
  const message = error || warning || success || undefined;
  const messageId = `${fieldId}-message`;
  return (
    <div className="ph-input-wrap" data-status={status}>
      <div className="ph-input-box" data-size={inputSize}>
        {leftIcon && <span className="ph-input-icon" data-side="left">{leftIcon}</span>}
        <input
          ref={ref}
          id={fieldId}
          className={cx("ph-input", FIELD_FOCUS, status && FIELD_STATUS[status], className)}
          data-size={inputSize}
          data-has-left={leftIcon ? "true" : undefined}
          data-has-right={rightIcon ? "true" : undefined}
          aria-invalid={error ? true : undefined}
          aria-describedby={message ? messageId : undefined}
          {...rest}
        />
        {rightIcon && <span className="ph-input-icon" data-side="right">{rightIcon}</span>}
      </div>
      {message && (
        <p id={messageId} className="ph-input-message" data-status={status} role={error ? "alert" : undefined}>
          {message}
        </p>
      )}
    </div>
  );
});
