import { useCallback, useEffect, useId, useMemo, useRef, useState } from "react";
import { Bell, Contrast, Download, Power, RefreshCw, Trash2 } from "lucide-react";
import {
  installedVersionOf,
  kvStore,
  NOTIFICATIONS_KEY,
  PRODUCTS,
  readNotificationsEnabled,
  runningProductKeys,
  useInstalledVersions,
  useProductHealth,
  type Product,
  type ProductKey,
} from "@corvane/app-runtime";
import { HighContrastToggle, Select, SelectItem, Toggle } from "@corvane/design-system";
import {
  buildUpdateMap,
  checkResultNote,
  getCadence,
  getChannelMap,
  loadLatestVersionsChecked,
  setCadence,
  setChannel,
  UpdateDialog,
  type UpdateStatus,
} from "../external";
import { OutlineButton, SettingsSection, TabStack, TextButton } from "../SettingsSection";
import { readAutostartEnabled, writeAutostartEnabled } from "./autostart";
import { installationMap, installedKeys as fetchInstalledKeys } from "./installed";

type Cadence = ReturnType<typeof getCadence>;
type Channel = ReturnType<typeof getChannelMap>[ProductKey];

export const UPDATE_CADENCE_OPTIONS: readonly { value: Cadence; label: string }[] = [
  { value: "launch", label: "On launch" },
  { value: "hourly", label: "Hourly" },
  { value: "daily", label: "Daily" },
  { value: "manual", label: "Manual only" },
];

// The settings page has no release notes at hand; the dialog then shows none.
const NO_NOTES: Readonly<Record<string, string>> = Object.freeze({});
const NO_VERSIONS: Readonly<Record<string, string>> = Object.freeze({});

type UpdateCheck =
  | { phase: "idle" }
  | { phase: "checking" }
  | { phase: "done"; latest: Record<string, string>; installation: Record<string, string>; note: string | null; reached: boolean };

function useLive() {
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  return live;
}

export function GeneralTab() {
  const live = useLive();
  const [launchAtLogin, setLaunchAtLogin] = useState(false);
  const [notifications, setNotifications] = useState(true);
  const [check, setCheck] = useState<UpdateCheck>({ phase: "idle" });
  const [channels, setChannels] = useState<Record<string, Channel>>(() => getChannelMap());
  const [cadence, setCadenceState] = useState<Cadence>(() => getCadence());
  const [updateTarget, setUpdateTarget] = useState<Product | null>(null);
  const [installed, setInstalled] = useState<ProductKey[]>([]);
  const health = useProductHealth();
  const installedVersions = useInstalledVersions();

  const running = useMemo(
    () => runningProductKeys((p) => (installed.includes(p.key) ? "installed" : "not-installed"), health),
    [installed, health],
  );

  const refreshInstalled = useCallback(() => {
    void fetchInstalledKeys().then((keys) => {
      if (live.current) setInstalled(keys);
    });
  }, [live]);

  // Once the user has flipped the switch, a stored state that arrives late does not undo it.
  const loginChosen = useRef(false);
  const ids = useId();

  useEffect(() => {
    void readAutostartEnabled().then((on) => {
      if (live.current && !loginChosen.current) setLaunchAtLogin(on);
    });
    setNotifications(readNotificationsEnabled());
    refreshInstalled();
  }, [live, refreshInstalled]);

  const runCheck = async () => {
    setCheck({ phase: "checking" });
    const [installation, latest] = await Promise.all([installationMap(), loadLatestVersionsChecked(channels)]);
    if (!live.current) return;
    setCheck({ phase: "done", latest: latest.versions, installation, note: checkResultNote(latest), reached: !latest.fault });
  };

  // Against the versions installed now: an update carried out since the check is no longer offered.
  const updates: Record<string, UpdateStatus> | null = useMemo(
    () => (check.phase === "done" ? buildUpdateMap(check.latest, check.installation, installedVersions) : null),
    [check, installedVersions],
  );
  const available = updates
    ? PRODUCTS.flatMap((p) => {
        const s = updates[p.key];
        return s?.kind === "update-available" ? [{ product: p, latest: s.latest }] : [];
      })
    : [];
  // The versions the check found, kept while an update runs (it is then no longer "available").
  const versions = check.phase === "done" ? check.latest : NO_VERSIONS;

  const switchLaunchAtLogin = (next: boolean) => {
    loginChosen.current = true;
    const before = launchAtLogin;
    setLaunchAtLogin(next);
    void writeAutostartEnabled(next).then((accepted) => {
      if (!accepted && live.current) setLaunchAtLogin(before);
    });
  };

  const switchNotifications = (next: boolean) => {
    setNotifications(next);
    kvStore.set(NOTIFICATIONS_KEY, next ? "true" : "false");
  };

  const installedProducts = PRODUCTS.filter((p) => installed.includes(p.key));

  return (
    <TabStack data-testid="settings-general-tab">
      <SettingsSection icon={Download} title="Updates">
        <p className="settings-text">Check for newer versions of your Corvane products. The launcher also checks in the background.</p>
        <div className="settings-row">
          <div className="settings-field">
            <label className="settings-field-label" htmlFor={`${ids}-cadence`}>
              Check automatically
            </label>
            <Select
              id={`${ids}-cadence`}
              data-testid="update-cadence"
              value={cadence}
              onValueChange={(v) => {
                const next = v as Cadence;
                setCadence(next);
                setCadenceState(next);
              }}
            >
              {UPDATE_CADENCE_OPTIONS.map((o) => (
                <SelectItem key={o.value} value={o.value}>
                  {o.label}
                </SelectItem>
              ))}
            </Select>
          </div>
          <OutlineButton
            icon={Download}
            data-testid="check-updates-button"
            disabled={check.phase === "checking"}
            onClick={() => void runCheck()}
            style={{ alignSelf: "flex-end" }}
          >
            {check.phase === "checking" ? "Checking…" : "Check for updates"}
          </OutlineButton>
        </div>
        {check.phase === "done" && (
          <div className="settings-result" data-testid="update-check-result" role="status">
            {check.note && <span data-testid="update-check-note">{check.note}</span>}
            {available.length === 0 ? (
              // A site that could not be asked has not said that nothing is newer.
              check.reached && <span>Everything's up to date.</span>
            ) : (
              available.map(({ product, latest }) => (
                <div key={product.key} className="settings-result-row">
                  <span>
                    {product.name} — {latest} available
                  </span>
                  <TextButton data-testid={`get-update-${product.key}`} onClick={() => setUpdateTarget(product)}>
                    Get update
                  </TextButton>
                </div>
              ))
            )}
          </div>
        )}
      </SettingsSection>

      <SettingsSection icon={RefreshCw} title="Update channel">
        <p className="settings-text">Choose which release track each product updates from. Beta offers newer builds sooner.</p>
        <ul className="settings-list" data-testid="update-channels">
          {PRODUCTS.map((p) => (
            <li key={p.key}>
              <span>{p.name}</span>
              <Select
                data-testid={`channel-${p.key}`}
                aria-label={`${p.name} update channel`}
                value={channels[p.key] ?? "stable"}
                onValueChange={(v) => {
                  const next = v === "beta" ? "beta" : "stable";
                  setChannel(p.key, next);
                  setChannels((m) => ({ ...m, [p.key]: next }));
                }}
              >
                <SelectItem value="stable">Stable</SelectItem>
                <SelectItem value="beta">Beta</SelectItem>
              </Select>
            </li>
          ))}
        </ul>
      </SettingsSection>

      {installedProducts.length > 0 && (
        <SettingsSection icon={Trash2} title="Installed products">
          {/* The launcher has no uninstaller on this system (its command always refuses): it offers none. */}
          <p className="settings-text" data-testid="uninstall-note">
            The launcher does not remove products on this system. To uninstall one, use the system's own tools (the
            package manager or software centre it was installed with). You can reinstall it any time from the dashboard.
          </p>
          <ul className="settings-list" data-testid="installed-products">
            {installedProducts.map((p) => (
              <li key={p.key}>
                <span>
                  {p.name} — {installedVersionOf(p, installedVersions)}
                </span>
              </li>
            ))}
          </ul>
        </SettingsSection>
      )}

      <SettingsSection icon={Power} title="Startup">
        <div className="ph-setting-row">
          <Toggle label="Launch Corvane on login" checked={launchAtLogin} onCheckedChange={switchLaunchAtLogin} />
          <p className="settings-caption">Keeps you signed in across every product from the moment you log in.</p>
        </div>
      </SettingsSection>

      <SettingsSection icon={Bell} title="Notifications">
        <div className="ph-setting-row">
          <Toggle label="Notify me about product updates" checked={notifications} onCheckedChange={switchNotifications} />
          <p className="settings-caption">Shows a system notification when a new version of an installed product is available.</p>
        </div>
      </SettingsSection>

      <SettingsSection icon={Contrast} title="Accessibility">
        <HighContrastToggle />
      </SettingsSection>

      <UpdateDialog
        queue={updateTarget ? [updateTarget] : null}
        versions={versions}
        running={running}
        releaseNotes={NO_NOTES}
        onOpenChange={(open: boolean) => {
          if (!open) setUpdateTarget(null);
        }}
        onUpdated={refreshInstalled}
      />
    </TabStack>
  );
}
