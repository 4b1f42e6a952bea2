import { memo, useCallback, useEffect, useMemo, useState } from "react";
import {
  checkInstallationStatus,
  COMING_SOON_PRODUCT_ACCENTS,
  COMING_SOON_PRODUCTS,
  openProductUrl,
  PRODUCT_ACCENTS,
  PRODUCTS,
  resolveRuntimeStatus,
  runningProductKeys,
  type HealthRecord,
  type Product,
} from "@corvane/app-runtime";
import { Button } from "@corvane/design-system";
import { InstallDialog, UpdateDialog, updatableProducts } from "../install";
import { useOfferedReleaseNotes } from "../whats-new";
import { useCoachAnchors } from "../onboarding";
import { installationOf, LOADING_CARD, readyCard, type CardState } from "./card-state";
import { ProductCard } from "./ProductCard";

export type UpdateMap = Readonly<Record<string, { kind: string; latest?: string } | undefined>>;

export interface ProductGridProps {
  cards: Readonly<Record<string, CardState>>;
  updateMap?: UpdateMap;
  health?: HealthRecord;
  /** Called when an install or update run ends (also after its dialog was closed). */
  onComplete?: () => void;
  coachAnchors?: boolean;
}

const COMING_SOON_CARD = readyCard("unknown");
const NO_HEALTH: HealthRecord = {};

/** Latest version per product key, for the products that offer an update. */
export function offeredVersions(updateMap: UpdateMap | undefined): Record<string, string> {
  const versions: Record<string, string> = {};
  if (!updateMap) return versions;
  for (const p of PRODUCTS) {
    const status = updateMap[p.key];
    if (status?.kind === "update-available" && typeof status.latest === "string") versions[p.key] = status.latest;
  }
  return versions;
}

/** Open: an installed (or unknown) product starts through its scheme; a missing one offers the install. */
export async function openFlow(product: Product, offerInstall: (product: Product) => void): Promise<void> {
  const state = await checkInstallationStatus(product.bundleId);
  if (state === "not-installed") offerInstall(product);
  else void openProductUrl(`${product.scheme}://`);
}

export const ProductGrid = memo(function ProductGrid({ cards, updateMap, health, onComplete, coachAnchors = false }: ProductGridProps) {
  const anchors = useCoachAnchors();
  const [installing, setInstalling] = useState<Product | null>(null);
  const [queue, setQueue] = useState<readonly Product[] | null>(null);
  // Products whose Open waits for its install check (which the core may hold back for its rate).
  const [opening, setOpening] = useState<ReadonlySet<string>>(() => new Set());

  const updatable = useMemo(() => updatableProducts(PRODUCTS, updateMap), [updateMap]);
  const versions = useMemo(() => offeredVersions(updateMap), [updateMap]);
  const running = useMemo(
    () => runningProductKeys((p) => installationOf(cards[p.key]), health ?? NO_HEALTH) as ReadonlySet<string>,
    [cards, health],
  );
  const releaseNotes = useOfferedReleaseNotes(queue, versions) ?? {};

  const anchored = coachAnchors && anchors !== null;
  useEffect(() => {
    if (!anchored) return;
    anchors.setGridReady(true);
    return () => anchors.setGridReady(false);
    // setGridReady is a state setter: stable for the provider's life
  }, [anchored]);

  const gridRef = useCallback(
    (el: HTMLDivElement | null) => {
      if (anchored) anchors.grid.current = el;
    },
    [anchored, anchors],
  );
  const openRef = useCallback(
    (el: HTMLButtonElement | null) => {
      if (anchored) anchors.open.current = el;
    },
    [anchored, anchors],
  );

  // One pair of actions per product for the page's life, so unchanged cards skip rendering.
  const actions = useMemo(() => {
    const mark = (key: string, on: boolean) =>
      setOpening((was) => {
        if (was.has(key) === on) return was;
        const next = new Set(was);
        if (on) next.add(key);
        else next.delete(key);
        return next;
      });
    const open = (p: Product) => {
      mark(p.key, true);
      void openFlow(p, setInstalling).finally(() => mark(p.key, false));
    };
    return Object.fromEntries(PRODUCTS.map((p) => [p.key, { open: () => open(p), update: () => setQueue([p]) }])) as Record<
      string,
      { open: () => void; update: () => void }
    >;
  }, []);

  const onInstallOpenChange = useCallback((open: boolean) => {
    if (!open) setInstalling(null);
  }, []);
  const onUpdateOpenChange = useCallback((open: boolean) => {
    if (!open) setQueue(null);
  }, []);

  return (
    <div className="launcher-product-grid-wrap">
      {updatable.length > 0 && (
        <div className="launcher-update-all">
          <Button variant="secondary" size="sm" onClick={() => setQueue(updatable)} data-testid="update-all">
            {`Update all (${updatable.length})`}
          </Button>
        </div>
      )}
      <div className="launcher-product-grid" ref={gridRef} data-testid="product-grid">
        {PRODUCTS.map((product, i) => {
          const state = cards[product.key] ?? LOADING_CARD;
          // A check that failed is not still checking: the installation line says it is unavailable.
          const runtime =
            state.status === "loading"
              ? "checking"
              : state.installation === "unknown"
                ? undefined
                : resolveRuntimeStatus(state.installation, (health ?? NO_HEALTH)[product.key], product.bridgePort != null);
          return (
            <ProductCard
              key={product.key}
              product={product}
              state={state}
              accent={PRODUCT_ACCENTS[product.key]}
              updateStatus={updateMap?.[product.key]}
              runtimeStatus={runtime}
              openRef={i === 0 ? openRef : undefined}
              opening={opening.has(product.key)}
              onOpen={actions[product.key]?.open}
              onUpdate={actions[product.key]?.update}
            />
          );
        })}
        {COMING_SOON_PRODUCTS.map((product) => (
          <ProductCard
            key={product.key}
            product={product}
            state={COMING_SOON_CARD}
            accent={COMING_SOON_PRODUCT_ACCENTS[product.key]}
            availability="coming-soon"
          />
        ))}
      </div>
      <InstallDialog product={installing} onOpenChange={onInstallOpenChange} onInstalled={onComplete} />
      <UpdateDialog
        queue={queue}
        versions={versions}
        running={running}
        releaseNotes={releaseNotes}
        onOpenChange={onUpdateOpenChange}
        onUpdated={onComplete}
      />
    </div>
  );
});
