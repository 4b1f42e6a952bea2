import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import {
  checkAllProducts,
  notifyUpdateAvailable,
  PRODUCTS,
  readNotificationsEnabled,
  signOut,
  useProductHealth,
  type InstallationState,
  type Session,
} from "@corvane/app-runtime";
import { Badge, BridgeErrorBanner, Button, ToolHeader, ToolScreen, ToolSection } from "@corvane/design-system";
import { navigate } from "../../router";
import { useCoachAnchors } from "../onboarding";
import { getCadence, getChannelMap, useProductUpdates } from "../releases";
import { SignInScreen, useSession } from "../session";
import { useWhatsNewUnread } from "../whats-new";
import { LOADING_CARD, readyCard, type CardState } from "./card-state";
import { updatesToAnnounce } from "./notifications";
import { ProductGrid, type UpdateMap } from "./ProductGrid";
import "./dashboard.css";

const SECTION_TITLE = "Your Corvane products";

function allCards(state: CardState): Record<string, CardState> {
  return Object.fromEntries(PRODUCTS.map((p) => [p.key, state]));
}

const LOADING_CARDS = allCards(LOADING_CARD);
const UNKNOWN_CARDS = allCards(readyCard("unknown"));

const reloadPage = () => window.location.reload();

/** The session's loading and failed states: the grid without updates, health or tour. */
function PlaceholderView({ error }: { error?: string }) {
  return (
    <ToolScreen className="launcher-dashboard" data-testid="dashboard" data-view={error === undefined ? "loading" : "error"}>
      {error !== undefined && (
        // The banner ends its sentence itself.
        <BridgeErrorBanner status="offline" offlineMessage={error.replace(/\.\s*$/, "")} onRetry={reloadPage} supportSubject="Session unavailable" />
      )}
      <ToolHeader title="Corvane" subtitle={error === undefined ? "Checking your session…" : "Session unavailable"} />
      <div className="launcher-dashboard-body">
        <ToolSection title={SECTION_TITLE}>
          <ProductGrid cards={error === undefined ? LOADING_CARDS : UNKNOWN_CARDS} />
        </ToolSection>
      </div>
    </ToolScreen>
  );
}

function sameStates(a: Record<string, InstallationState>, b: Record<string, InstallationState>): boolean {
  const keys = Object.keys(b);
  return keys.length === Object.keys(a).length && keys.every((k) => a[k] === b[k]);
}

/** The installation record by product key, checked again whenever `refresh` changes. */
function useInstallationRecord(refresh: number): { record: Record<string, InstallationState>; checked: boolean } {
  const [state, setState] = useState<{ record: Record<string, InstallationState>; checked: boolean }>({ record: {}, checked: false });
  useEffect(() => {
    let live = true;
    void checkAllProducts(PRODUCTS.map((p) => p.bundleId)).then((byBundle) => {
      if (!live) return;
      const next: Record<string, InstallationState> = {};
      for (const p of PRODUCTS) next[p.key] = byBundle[p.bundleId] ?? "unknown";
      // An unchanged answer keeps its identity: nothing downstream refetches.
      setState((prev) => (prev.checked && sameStates(prev.record, next) ? prev : { record: next, checked: true }));
    });
    return () => {
      live = false;
    };
  }, [refresh]);
  return state;
}

/** Announces each product's update once while this view is shown, if notifications are on. */
function useUpdateNotifications(updateMap: UpdateMap): void {
  const seen = useRef(new Set<string>());
  useEffect(() => {
    const enabled = readNotificationsEnabled();
    for (const { product, version } of updatesToAnnounce(updateMap, seen.current, enabled)) {
      void notifyUpdateAvailable(product.name, version);
    }
  }, [updateMap]);
}

function SignedInView({ session }: { session: Session }) {
  const anchors = useCoachAnchors();
  const [refresh, setRefresh] = useState(0);
  const { record, checked } = useInstallationRecord(refresh);
  const health = useProductHealth();
  const [channels] = useState(() => getChannelMap());
  const [cadence] = useState(() => getCadence());
  // Keeps its identity while its content is unchanged, like the record it is built from.
  const updateMap: UpdateMap = useProductUpdates(record, channels, cadence);
  const unread = useWhatsNewUnread(record, cadence);
  useUpdateNotifications(updateMap);

  const cards = useMemo(
    () => (checked ? Object.fromEntries(PRODUCTS.map((p) => [p.key, readyCard(record[p.key] ?? "unknown")])) : LOADING_CARDS),
    [checked, record],
  );
  const onComplete = useCallback(() => setRefresh((n) => n + 1), []);
  const signinRef = useCallback(
    (el: HTMLDivElement | null) => {
      if (anchors) anchors.signin.current = el;
    },
    [anchors],
  );

  const email = typeof session.user?.email === "string" ? session.user.email : "";
  return (
    <ToolScreen className="launcher-dashboard" data-testid="dashboard" data-view="signed-in">
      <ToolHeader
        title="Corvane"
        subtitle={`Signed in as ${email}`}
        actions={
          <div className="launcher-dashboard-actions" ref={signinRef} data-testid="dashboard-account-actions">
            <Button variant="ghost" size="sm" onClick={() => navigate("/whats-new")} data-testid="whats-new-button">
              What's new
              {unread && (
                <Badge variant="info" size="sm" role="img" aria-label="Unread release notes" className="launcher-unread-badge" data-testid="whats-new-unread">
                  New
                </Badge>
              )}
            </Button>
            <Button variant="ghost" size="sm" onClick={() => void signOut()} data-testid="sign-out">
              Sign out
            </Button>
          </div>
        }
      />
      <div className="launcher-dashboard-body">
        <ToolSection title={SECTION_TITLE}>
          <ProductGrid cards={cards} updateMap={updateMap} health={health} onComplete={onComplete} coachAnchors />
        </ToolSection>
      </div>
    </ToolScreen>
  );
}

/** The launcher's home at "/": the sign-in card, or the products. */
export function Dashboard() {
  const session = useSession();
  switch (session.status) {
    case "loading":
      return <PlaceholderView />;
    case "error":
      return <PlaceholderView error={session.message} />;
    case "signed-out":
      return <SignInScreen />;
    case "signed-in":
      return <SignedInView session={session.session} />;
  }
}
