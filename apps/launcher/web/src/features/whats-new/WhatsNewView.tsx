import { useRef } from "react";
import { TriangleAlert } from "lucide-react";
import { getProductByKey, installedVersionOf, PRODUCT_ACCENTS, useInstalledVersions, type ProductKey } from "@corvane/app-runtime";
import {
  Badge,
  Button,
  Card,
  CardContent,
  CardHeader,
  CardTitle,
  PRODUCT_CARD_ACCENT_COLORS,
  SkeletonCard,
  ToolHeader,
  ToolScreen,
  ToolSection,
} from "@corvane/design-system";
import { manifestFaultMessage, type ManifestFault } from "../releases";
import { findRelease, mergeFeed, offeredRelease, type ReleaseFeed, type ReleaseNote } from "./feed";
import { useReleaseNotes, type FeedOptions } from "./hooks";
import { ReleaseNotesText } from "./ReleaseNotesText";
import "./whats-new.css";

const NO_NOTES = "No release notes for this version.";

function AccentDot({ productKey }: { productKey: ProductKey }) {
  const accent = PRODUCT_ACCENTS[productKey];
  const color = accent === "slate" ? undefined : PRODUCT_CARD_ACCENT_COLORS[accent];
  return <span className="launcher-whatsnew-dot" style={{ background: color }} aria-hidden />;
}

// `complete`: the feed is all the site has; otherwise a release not found may be one that could not be loaded.
function Notes({ release, complete = true }: { release: ReleaseNote | undefined; complete?: boolean }) {
  if (release?.notes) return <ReleaseNotesText notes={release.notes} />;
  return release || complete ? <p className="ph-muted launcher-whatsnew-none">{NO_NOTES}</p> : null;
}

/** The feed could not be had: why, as the install dialog says it, and a way to try again. */
function FeedFailure({ fault, onRetry }: { fault: ManifestFault; onRetry: () => void }) {
  return (
    <div role="alert" className="launcher-failure-box" data-testid="whats-new-failure" data-fault={fault.kind}>
      <TriangleAlert size={18} aria-hidden />
      <div className="launcher-whatsnew-failure-text">
        <p className="launcher-whatsnew-failure-title">Release notes unavailable</p>
        <p>{manifestFaultMessage(fault)}</p>
      </div>
      <Button size="sm" onClick={onRetry} data-testid="whats-new-retry">
        Retry
      </Button>
    </div>
  );
}

function AppCard({
  productKey,
  feed,
  complete,
  installedVersions,
}: {
  productKey: ProductKey;
  feed: ReleaseFeed;
  complete: boolean;
  installedVersions: Readonly<Record<string, string>>;
}) {
  const product = getProductByKey(productKey);
  const entry = feed[productKey];
  // The version on this machine as far as the launcher knows it: the one it installed, else the catalogue's.
  const version = installedVersionOf(product, installedVersions);
  const offered = offeredRelease(entry, version);
  return (
    <Card data-testid={`whatsnew-app-${productKey}`}>
      <CardHeader>
        <CardTitle className="launcher-whatsnew-title">
          <AccentDot productKey={productKey} />
          <span>{product.name}</span>
          <span className="launcher-whatsnew-installed">v{version} installed</span>
        </CardTitle>
      </CardHeader>
      <CardContent className="launcher-whatsnew-content">
        <Notes release={findRelease(entry, version)} complete={complete} />
        {offered && (
          <div className="launcher-whatsnew-offered" data-testid={`whatsnew-offered-${productKey}`}>
            <Badge variant="info" size="sm">
              Update available — v{offered.version}
            </Badge>
            <Notes release={offered} />
          </div>
        )}
      </CardContent>
    </Card>
  );
}

function Timeline({ feed, keys }: { feed: ReleaseFeed; keys: ProductKey[] }) {
  const timeline = mergeFeed(feed, keys);
  if (timeline.length === 0) return <p className="ph-muted">No release notes yet.</p>;
  return (
    <ol className="launcher-whatsnew-timeline" data-testid="whats-new-timeline">
      {timeline.map((r) => (
        <li key={`${r.key}:${r.version}`} className="launcher-whatsnew-event">
          <div className="launcher-whatsnew-event-head">
            <AccentDot productKey={r.key} />
            <span className="launcher-whatsnew-event-name">
              {getProductByKey(r.key).name} v{r.version}
            </span>
            {r.publishedAt && <span className="launcher-whatsnew-event-time">{r.publishedAt}</span>}
          </div>
          {r.notes && <ReleaseNotesText notes={r.notes} />}
        </li>
      ))}
    </ol>
  );
}

/** The What's new page: release notes of the installed products and a timeline. */
export function WhatsNewView({ feedOptions }: { feedOptions?: FeedOptions } = {}) {
  const state = useReleaseNotes(feedOptions);
  const installedVersions = useInstalledVersions();
  const body = useRef<HTMLDivElement>(null);
  const fault = state.status === "ready" ? state.fault : undefined;
  const timelineShown = !fault || mergeFeed(state.feed, state.installedKeys).length > 0;
  const retry = () => {
    // Retry goes away with the failure: the keyboard focus stays on the feed meanwhile.
    body.current?.focus();
    state.retry();
  };
  return (
    <ToolScreen className="launcher-whatsnew">
      <ToolHeader title="What's new" subtitle="Release notes across your Corvane apps" />
      {/* The feed scrolls under a fixed header; it takes the focus so the keyboard can scroll it. */}
      <div
        ref={body}
        className="launcher-whatsnew-body"
        data-testid="whats-new-feed"
        data-status={state.status}
        data-source={state.source}
        role="region"
        aria-label="Release notes"
        tabIndex={0}
      >
        {state.status === "loading" ? (
          <>
            <SkeletonCard label="Loading release notes" />
            <SkeletonCard label="Loading release notes" />
          </>
        ) : state.installedKeys.length === 0 ? (
          <p className="ph-muted">No installed Corvane apps yet. Install a product to see its release notes here.</p>
        ) : (
          <>
            {fault && <FeedFailure fault={fault} onRetry={retry} />}
            <ToolSection title="Your apps">
              <div className="launcher-whatsnew-apps">
                {state.installedKeys.map((key) => (
                  <AppCard key={key} productKey={key} feed={state.feed} complete={!fault} installedVersions={installedVersions} />
                ))}
              </div>
            </ToolSection>
            {/* "No release notes yet." only for a site that said so. */}
            {timelineShown && (
              <ToolSection title="Recent releases">
                <Timeline feed={state.feed} keys={state.installedKeys} />
              </ToolSection>
            )}
          </>
        )}
      </div>
    </ToolScreen>
  );
}
