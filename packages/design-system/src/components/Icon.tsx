import type { LucideIcon, LucideProps } from "lucide-react";

export type IconSize = "sm" | "md" | "lg";
const SIZES: Record<IconSize, number> = { sm: 14, md: 16, lg: 20 };

export interface IconProps extends Omit<LucideProps, "size" | "ref"> {
  icon: LucideIcon;
  size?: IconSize | number;
  label?: string;
}

/** An outline icon; hidden from assistive technology unless it carries a label. */
export function Icon({ icon: Glyph, size = "md", label, ...rest }: IconProps) {
  const px = typeof size === "number" ? size : SIZES[size];
  const stroke = size === "lg" ? 1.5 : 1.75;
  return (
    <Glyph
      size={px}
      strokeWidth={stroke}
      aria-hidden={label ? undefined : true}
      aria-label={label}
      role={label ? "img" : undefined}
      focusable={false}
      {...rest}
    />
  );
}
