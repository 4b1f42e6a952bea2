import { PRODUCTS, type Product } from "@corvane/app-runtime";

export interface Announcement {
  product: Product;
  version: string;
}

/**
 * The products to announce for this update map: each catalogue product with an
 * update that this showing has not seen yet. Every such key is marked seen, also
 * while notifications are off, so a product is never announced later in the same
 * showing; only with notifications on does it come back in the list.
 */
export function updatesToAnnounce(
  updateMap: Readonly<Record<string, { kind: string; latest?: string } | undefined>>,
  seen: Set<string>,
  enabled: boolean,
  products: readonly Product[] = PRODUCTS,
): Announcement[] {
  const out: Announcement[] = [];
  for (const product of products) {
    const status = updateMap[product.key];
    if (status?.kind !== "update-available" || seen.has(product.key)) continue;
    seen.add(product.key);
    if (enabled) out.push({ product, version: status.latest ?? "" });
  }
  return out;
}
