import { memo, type Ref } from "react";
import { Activity, Check, Circle, Loader2, type LucideIcon } from "lucide-react";
import type { AccentName, ComingSoonProduct, Product, RuntimeStatus } from "@corvane/app-runtime";
import { Badge, Button, PRODUCT_CARD_ACCENT_COLORS, ProductMark, type ProductMarkKey } from "@corvane/design-system";
import { INSTALLATION_LINE, type CardState } from "./card-state";

const CHIP: Readonly<Record<RuntimeStatus, { label: string; icon: LucideIcon }>> = {
  running: { label: "Running", icon: Activity },
  installed: { label: "Installed", icon: Check },
  "not-installed": { label: "Not installed", icon: Circle },
  checking: { label: "Checking…", icon: Loader2 },
};

export function RuntimeStatusChip({ status }: { status: RuntimeStatus }) {
  const { label, icon: Glyph } = CHIP[status];
  return (
    <span className="launcher-runtime-chip" data-status={status} data-testid="runtime-chip">
      <Glyph size={12} strokeWidth={2} aria-hidden className={status === "checking" ? "ph-spin" : undefined} />
      {label}
    </span>
  );
}

export interface ProductCardProps {
  product: Product | ComingSoonProduct;
  state: CardState;
  accent?: AccentName;
  updateStatus?: { kind: string };
  runtimeStatus?: RuntimeStatus;
  availability?: "available" | "coming-soon";
  openRef?: Ref<HTMLButtonElement>;
  /** Open was chosen and waits for the install check. */
  opening?: boolean;
  onOpen?: () => void;
  onUpdate?: () => void;
}

function accentColour(accent: AccentName | undefined): string | undefined {
  return accent && accent in PRODUCT_CARD_ACCENT_COLORS ? PRODUCT_CARD_ACCENT_COLORS[accent as keyof typeof PRODUCT_CARD_ACCENT_COLORS] : undefined;
}

/** One tile of the product grid. */
export const ProductCard = memo(function ProductCard({
  product,
  state,
  accent,
  updateStatus,
  runtimeStatus,
  availability = "available",
  openRef,
  opening = false,
  onOpen,
  onUpdate,
}: ProductCardProps) {
  const comingSoon = availability === "coming-soon";
  const updatable = !comingSoon && updateStatus?.kind === "update-available";
  const stripe = accentColour(accent);
  const headingId = `product-card-title-${product.key}`;
  return (
    <article
      className="ph-card launcher-product-card"
      aria-labelledby={headingId}
      data-testid={`product-card-${product.key}`}
      data-state={state.status}
      data-installation={state.status === "ready" ? state.installation : undefined}
      data-runtime={runtimeStatus}
      data-availability={availability}
    >
      {stripe && <span className="launcher-product-card-stripe" style={{ background: stripe }} aria-hidden />}
      <div className="launcher-product-card-head">
        <span className="launcher-product-card-mark" style={stripe ? { color: stripe } : undefined}>
          <ProductMark product={product.key as ProductMarkKey} size={22} />
        </span>
        <div className="launcher-product-card-text">
          <h3 id={headingId} className="launcher-product-card-title">
            {product.name}
          </h3>
          <p className="launcher-product-card-tagline">{product.tagline}</p>
        </div>
        <div className="launcher-product-card-corner">
          {comingSoon ? (
            <Badge variant="neutral" size="sm" data-testid="coming-soon">
              Coming soon
            </Badge>
          ) : (
            runtimeStatus && <RuntimeStatusChip status={runtimeStatus} />
          )}
        </div>
      </div>
      {!comingSoon && (
        <div className="launcher-product-card-status">
          {/* Until the install check answers, the chip's "Checking…" is all there is to say. */}
          {state.status === "ready" && (
            <span className="launcher-product-card-installation" data-testid="installation-line">
              {INSTALLATION_LINE[state.installation]}
            </span>
          )}
          {updatable && (
            <Badge variant="warning" size="sm" data-testid="update-badge">
              Update available
            </Badge>
          )}
        </div>
      )}
      {!comingSoon && (
        <div className="launcher-product-card-actions">
          <Button ref={openRef} size="sm" loading={opening} onClick={onOpen} aria-label={`Open ${product.name}`} data-testid="product-open">
            Open
          </Button>
          {updatable && (
            <Button variant="secondary" size="sm" onClick={onUpdate} aria-label={`Update ${product.name}`} data-testid="product-update">
              Update
            </Button>
          )}
        </div>
      )}
    </article>
  );
});
