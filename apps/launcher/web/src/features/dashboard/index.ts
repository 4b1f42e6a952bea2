export { Dashboard } from "./Dashboard";
export { ProductGrid, offeredVersions, openFlow, type ProductGridProps, type UpdateMap } from "./ProductGrid";
export { ProductCard, RuntimeStatusChip, type ProductCardProps } from "./ProductCard";
export { INSTALLATION_LINE, LOADING_CARD, installationOf, readyCard, type CardState } from "./card-state";
export { updatesToAnnounce, type Announcement } from "./notifications";
