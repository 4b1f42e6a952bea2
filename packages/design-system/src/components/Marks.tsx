import type { ImgHTMLAttributes, SVGAttributes } from "react";

export interface BrandMarkProps extends Omit<ImgHTMLAttributes<HTMLImageElement>, "width" | "height"> {
  src: string;
  size?: number;
}

export function BrandMark({ src, size = 16, alt, ...rest }: BrandMarkProps) {
  return <img src={src} width={size} height={size} alt={alt ?? ""} aria-hidden={alt ? undefined : true} draggable={false} {...rest} />;
}

export type ProductMarkKey = "kessary" | "sorrin" | "brisel" | "drume" | "vantre" | "launcher";

const PATHS: Record<ProductMarkKey, string> = {
  kessary: "M6 5h4v5.5L15.5 5H20l-6.5 7L20 19h-4.5L10 13.5V19H6z",
  sorrin: "M12 3a9 9 0 1 0 9 9h-4a5 5 0 1 1-5-5zm2 0v7h7a7 7 0 0 0-7-7z",
  brisel: "M7 4h6.5a4 4 0 0 1 2.6 7A4.2 4.2 0 0 1 14 20H7zm4 3.5v3h2a1.5 1.5 0 0 0 0-3zm0 6.5v3h2.5a1.5 1.5 0 0 0 0-3z",
  drume: "M6 4h6a8 8 0 0 1 0 16H6zm4 4v8h2a4 4 0 0 0 0-8z",
  vantre: "M4 5h4.3L12 14.2 15.7 5H20l-6 14h-4z",
  launcher: "M12 2.5 20.5 7v10L12 21.5 3.5 17V7zm0 4.2L7.5 9.2v5.6L12 17.3l4.5-2.5V9.2z",
};

export interface ProductMarkProps extends SVGAttributes<SVGSVGElement> {
  product: ProductMarkKey;
  size?: number;
}

/** The product's glyph on a 24-unit square. */
export function ProductMark({ product, size = 24, ...rest }: ProductMarkProps) {
  return (
    <svg viewBox="0 0 24 24" width={size} height={size} aria-hidden focusable="false" data-product={product} {...rest}>
      <path d={PATHS[product]} fill="currentColor" fillRule="evenodd" />
    </svg>
  );
}
