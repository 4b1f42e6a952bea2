// Shared field looks as class names (styles in components.css).
export const FIELD_FOCUS = "ph-field-focus";
export const FIELD_DISABLED = "ph-field-disabled";
export const FIELD_STATUS = {
  error: "ph-field-error",
  warning: "ph-field-warning",
  success: "ph-field-success",
} as const;
