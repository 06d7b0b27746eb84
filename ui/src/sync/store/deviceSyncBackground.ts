// Device sync's schedule: a run soon after start and every few minutes, on focus after a while,
// and a little after a change that moved the data; the missing-data prompt; the published status;
// and the account link, which runs inside these runs while cloud backup is on too.
import { useTerminalStore } from "../../terminal/store";
import { isServiceOn } from "../../shell/store/services";
import { dialogs } from "../../shell/store/dialogs";
import { pageVault } from "../../vault/store/pageVault";
import { describeRestore, missingDataPrompt } from "../model/deviceSyncModel";
import type { HeldGroup } from "../model/recordSync";
import { publishSyncStatus } from "./cloudStatus";
import { startAccountLinkBackground } from "./accountService";
import {
  allowDeletions,
  cancelPairing,
  currentSignature,
  pageLoaded,
  refreshStatus,
  restoreFromSync,
  setHeldHandler,
  storedSignature,
  syncNow,
  syncSettings,
  syncsHere,
  useDeviceSync,
} from "./deviceSyncService";

export const FIRST_RUN_MS = 1_500;
export const EVERY_MS = 300_000;
export const FOCUS_AFTER_MS = 60_000;
export const CHANGE_DEBOUNCE_MS = 4_000;

const enabled = () => isServiceOn("device-sync") && syncSettings().auto !== false && syncsHere();

export async function askAboutMissing(held: HeldGroup[]): Promise<void> {
  const p = missingDataPrompt(held);
  const answer = await dialogs.choose({
    title: p.title,
    type: "warning",
    message: p.message,
    choices: [
      { value: "delete", label: "Delete everywhere", variant: "danger" },
      { value: "restore", label: "Restore", variant: "primary" },
    ],
    cancelText: "Decide later",
  });
  if (answer?.value === "delete") {
    const yes = await dialogs.confirm({ title: p.confirmTitle, message: p.confirmMessage, confirmText: "Delete everywhere", isDestructive: true });
    if (!yes) return;
    allowDeletions(held.map((g) => g.category));
    await syncNow();
  } else if (answer?.value === "restore") {
    try {
      const added = await restoreFromSync();
      await dialogs.alert({ title: "Restored", message: describeRestore(added), type: "success" });
    } catch (e) {
      await dialogs.alert({ title: "Could not restore", message: e instanceof Error ? e.message : String(e), type: "error" });
    }
  }
}

export function startDeviceSyncBackground(): () => void {
  const timers = new Set<ReturnType<typeof setTimeout>>();
  const later = (fn: () => void, ms: number) => {
    const t = setTimeout(() => {
      timers.delete(t);
      fn();
    }, ms);
    timers.add(t);
    return t;
  };
  const run = () => {
    if (enabled()) void syncNow();
  };
  setHeldHandler((held) => void askAboutMissing(held));
  const stopLink = startAccountLinkBackground();
  void pageLoaded();
  refreshStatus();
  later(run, FIRST_RUN_MS);
  const every = setInterval(run, EVERY_MS);

  const onFocus = () => {
    const last = useDeviceSync.getState().lastSyncAt ?? 0;
    if (Date.now() - last > FOCUS_AFTER_MS) run();
  };
  window.addEventListener("focus", onFocus);

  let changeTimer: ReturnType<typeof setTimeout> | undefined;
  const changed = () => {
    if (changeTimer) clearTimeout(changeTimer);
    changeTimer = later(async () => {
      // A run that is going may have read the data before this change: check after it.
      if (useDeviceSync.getState().syncing) await syncNow();
      if (enabled() && currentSignature() !== storedSignature()) void syncNow();
    }, CHANGE_DEBOUNCE_MS);
  };
  const stopStore = useTerminalStore.subscribe((s, prev) => {
    if (s.savedHosts !== prev.savedHosts || s.snippets !== prev.snippets || s.settings !== prev.settings) changed();
  });
  const stopVault = pageVault().subscribeChanges(changed);
  const stopState = pageVault().subscribe(() => refreshStatus());

  const publish = (s = useDeviceSync.getState()) =>
    publishSyncStatus({
      status: s.status,
      syncing: s.syncing,
      lastSyncAt: s.lastSyncAt,
      error: s.syncError ?? undefined,
      otherDevices: s.devices.filter((d) => !d.isMe).length,
      held: s.held.reduce((n, g) => n + g.keys.length, 0),
      auto: syncSettings().auto !== false,
    });
  publish();
  const stopPublish = useDeviceSync.subscribe((s, prev) => {
    if (s.status !== prev.status || s.syncing !== prev.syncing || s.syncError !== prev.syncError || s.devices !== prev.devices || s.held !== prev.held) publish(s);
  });

  return () => {
    for (const t of timers) clearTimeout(t);
    clearInterval(every);
    window.removeEventListener("focus", onFocus);
    stopStore();
    stopVault();
    stopState();
    stopPublish();
    stopLink();
    setHeldHandler(() => {});
    cancelPairing();
    publishSyncStatus(undefined);
  };
}
