// @vitest-environment jsdom
import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useTerminalStore } from "../../terminal/store";
import { publishBackupStatus, publishLinkState, publishSyncStatus, useCloudStatusInputs, type PublishedBackupStatus, type PublishedSyncStatus } from "./cloudStatus";
import { CLOCK_MS, cloudStatus, cloudStatusText, timeAgo, useCloudStatus, watchCloudClock, type CloudStatus, type CloudStatusInput } from "./cloudStatusSummary";

const MIN = 60_000;
const NOW = new Date(2026, 11, 16, 12).getTime();

const ready: PublishedBackupStatus = {
  status: "ready",
  busy: false,
  lastBackupAt: NOW - 5 * MIN,
  lastSize: 20_480,
  versions: 2,
  pending: false,
  auto: true,
  passwordStale: false,
  kitNotice: false,
  setupUnfinished: false,
};
const paired: PublishedSyncStatus = { status: "paired", syncing: false, lastSyncAt: NOW - 2 * MIN, otherDevices: 1, held: 0, auto: true };
const none: CloudStatusInput = { backupOn: false, syncOn: false, backupDormant: false, syncDormant: false, now: NOW };
const both = (backup: Partial<PublishedBackupStatus> = {}, sync: Partial<PublishedSyncStatus> = {}, more: Partial<CloudStatusInput> = {}): CloudStatusInput => ({
  ...none,
  backupOn: true,
  syncOn: true,
  backup: { ...ready, ...backup },
  sync: { ...paired, ...sync },
  ...more,
});
const backupOnly = (backup: Partial<PublishedBackupStatus> = {}): CloudStatusInput => ({ ...none, backupOn: true, backup: { ...ready, ...backup } });
const syncOnly = (sync: Partial<PublishedSyncStatus> = {}): CloudStatusInput => ({ ...none, syncOn: true, sync: { ...paired, ...sync } });

const B = "Last backup 5 min ago, 20 KB, 2 versions kept.";
const S = "Last sync 2 min ago with 1 other device.";
const BS = B + " " + S;

type Shown = Omit<CloudStatus, "backupSetUp" | "syncSetUp">;
const shown = ({ backupSetUp: _b, syncSetUp: _s, ...rest }: CloudStatus): Shown => rest;
const row = (kind: Shown["kind"], tone: Shown["tone"], icon: Shown["icon"], label: string, hint: string, headline: string, detail: string): Shown => ({
  kind,
  tone,
  icon,
  label,
  hint,
  headline,
  detail,
});

describe("the rules, first that applies wins", () => {
  const cases: [string, CloudStatusInput, Shown][] = [
    ["1 backup on, not reported", { ...none, backupOn: true, syncOn: true, sync: paired }, row("starting", "muted", "cloud", "Cloud", "Starting", "Checking cloud sync and backup…", "")],
    ["1 sync on, not reported", { ...backupOnly(), syncOn: true }, row("starting", "muted", "cloud", "Cloud", "Starting", "Checking cloud sync and backup…", "")],
    [
      "2 sync revoked, backup not set up",
      { ...syncOnly({ status: "revoked" }), backupOn: true, backup: { ...ready, status: "not-set-up" } },
      row("error", "danger", "cloud-alert", "Cloud sync stopped", "Removed", "This computer was removed from sync on another device.", "Its data stays here. Sign in again, or pair it with a code, to sync again."),
    ],
    [
      "3 both dormant",
      { ...none, backupDormant: true, syncDormant: true },
      row("paused", "warning", "cloud-off", "Cloud switched off", "Turn on", "Cloud sync and backup are set up on this computer but switched off.", "Nothing is backed up or synced until it is switched on again."),
    ],
    [
      "3 sync dormant, backup on but not set up",
      { ...none, backupOn: true, backup: { ...ready, status: "not-set-up" }, syncDormant: true },
      row("paused", "warning", "cloud-off", "Cloud switched off", "Turn on", "Sync is set up on this computer but switched off.", "Nothing is backed up or synced until it is switched on again."),
    ],
    [
      "4 sync on but unpaired, backup off",
      syncOnly({ status: "unpaired", lastSyncAt: undefined }),
      row("not-set-up", "muted", "cloud", "Cloud sync", "Set up", "Cloud sync and backup is not set up on this computer.", "Nothing leaves this computer until you set it up."),
    ],
    [
      "5 backup locked, busy",
      both({ status: "locked", busy: true }),
      row("locked", "warning", "lock", "Cloud waiting", "Unlock", "Waiting for the vault to be unlocked.", "Nothing is backed up or synced while the vault is locked: the keys are kept in it. " + BS),
    ],
    [
      "5 sync locked, never synced",
      syncOnly({ status: "locked", lastSyncAt: undefined }),
      row("locked", "warning", "lock", "Cloud waiting", "Unlock", "Waiting for the vault to be unlocked.", "Nothing is backed up or synced while the vault is locked: the keys are kept in it."),
    ],
    ["6 backing up while syncing", both({ busy: true }, { syncing: true }), row("working", "muted", "cloud-upload", "Backing up", "Now", "Backing up…", BS)],
    ["7 syncing with an error", both({}, { syncing: true, error: "Offline" }), row("working", "muted", "refresh", "Syncing", "Now", "Syncing…", BS)],
    [
      "8 setup unfinished, access lost",
      both({ setupUnfinished: true, lostAccess: "replaced" }),
      row(
        "error",
        "danger",
        "cloud-alert",
        "Finish setting up",
        "Unfinished",
        "Setting up the new account keys isn’t finished on this computer, so nothing is backed up.",
        "Open Cloud sync and backup to save the new Emergency Kit and finish. " + BS,
      ),
    ],
    [
      "9 deleted, sync revoked",
      { ...both({ lostAccess: "deleted" }), sync: { ...paired, status: "revoked" } },
      row("error", "danger", "cloud-alert", "Backup stopped", "Deleted", "The cloud backup was deleted, so this computer no longer backs up.", "Set it up again to keep backing up. " + B),
    ],
    [
      "9 keys replaced",
      both({ lostAccess: "replaced" }),
      row("error", "danger", "cloud-alert", "Backup stopped", "Signed out", "The account keys were replaced on another computer, so this one no longer backs up.", "Sign in again on this computer to keep backing up. " + BS),
    ],
    [
      "10 sync revoked with a failing backup",
      { ...both({ lastError: { at: NOW - MIN, text: "Offline" } }), sync: { ...paired, status: "revoked" } },
      row("error", "danger", "cloud-alert", "Sync stopped", "Removed", "This computer was removed from sync on another device.", "It still backs up. Sign in again, or pair it with a code, to sync again. " + B),
    ],
    [
      "11 backup failed after a backup, sync failing too",
      both({ lastError: { at: NOW - 3 * MIN, text: "The server is busy." } }, { error: "Offline" }),
      row("error", "danger", "cloud-alert", "Backup failed", "3 min ago", "The last backup attempt failed: The server is busy.", "Last successful backup 5 min ago. " + S),
    ],
    [
      "11 backup failed, never backed up",
      both({ lastError: { at: NOW - 20_000, text: "The server is busy." }, lastBackupAt: undefined }),
      row("error", "danger", "cloud-alert", "Backup failed", "just now", "The last backup attempt failed: The server is busy.", "Nothing has been backed up yet."),
    ],
    [
      "12 sync failed after a sync",
      both({ status: "no-master-password" }, { error: "Offline" }),
      row("error", "danger", "cloud-alert", "Sync failed", "2 min ago", "The last sync failed: Offline", "Last successful sync 2 min ago. " + B),
    ],
    [
      "12 sync failed, never synced, no backup",
      syncOnly({ error: "Offline", lastSyncAt: undefined }),
      row("error", "danger", "cloud-alert", "Sync failed", "Retry", "The last sync failed: Offline", "This computer has not synced yet."),
    ],
    [
      "13 no master password",
      both({ status: "no-master-password", kitNotice: true }, {}, { link: "needs-rekey" }),
      row("attention", "warning", "cloud-alert", "Backup paused", "Password", "Backups are paused: the vault has no master password.", "Set one to continue; the backup is locked with it. " + BS),
    ],
    [
      "14 link needs new keys",
      both({ passwordStale: true }, {}, { link: "needs-rekey" }),
      row(
        "attention",
        "warning",
        "cloud-alert",
        "Replace account keys",
        "Needed",
        "A computer that was signed in to your account was removed.",
        "It can no longer sync, but it still holds the keys of your backup. Replace the account keys to lock it out completely. " + BS,
      ),
    ],
    [
      "15 password stale",
      { ...backupOnly({ passwordStale: true, kitNotice: true }), link: "needs-rekey" },
      row("attention", "warning", "cloud-alert", "Cloud needs password", "Enter", "Enter your master password to keep the backup locked with it.", "It changed since the backup was last locked. " + B),
    ],
    [
      "16 kit notice",
      both({ kitNotice: true }, { held: 2 }),
      row("attention", "warning", "cloud-alert", "Save Emergency Kit", "New", "Your Emergency Kit changed. Save the new one.", "You need it to sign in on a new computer. " + BS),
    ],
    [
      "17 held deletions, nothing else",
      syncOnly({ held: 3 }),
      row(
        "attention",
        "warning",
        "cloud-alert",
        "Sync needs you",
        "Decide",
        "Some items are missing on this computer.",
        "Choose whether to restore them or delete them everywhere. Until then nothing is deleted on your other devices. " + S,
      ),
    ],
    [
      "18 both manual, never backed up",
      both({ auto: false, lastBackupAt: undefined }, { auto: false }),
      row("paused", "warning", "pause", "Cloud paused", "Off", "Automatic backup and sync are switched off.", "Nothing is sent until you back up or sync by hand. " + S),
    ],
    ["18 backup only, manual", backupOnly({ auto: false, pending: true }), row("paused", "warning", "pause", "Cloud paused", "Off", "Automatic backup is switched off.", "Nothing is sent until you back up or sync by hand. " + B)],
    [
      "18 sync only, manual; a backup service on but not set up",
      { ...syncOnly({ auto: false }), backupOn: true, backup: { ...ready, status: "not-set-up", auto: true } },
      row("paused", "warning", "pause", "Cloud paused", "Off", "Automatic sync is switched off.", "Nothing is sent until you back up or sync by hand. " + S),
    ],
    [
      "19 never backed up, automatic",
      both({ lastBackupAt: undefined, lastSize: undefined, versions: 0, pending: true }),
      row("pending", "warning", "cloud-upload", "Not backed up yet", "Waiting", "Nothing has been backed up from this computer yet.", "The first backup is uploaded shortly. " + S),
    ],
    [
      "19 never backed up, by hand while sync runs itself",
      both({ lastBackupAt: undefined, auto: false }),
      row("pending", "warning", "cloud-upload", "Not backed up yet", "Waiting", "Nothing has been backed up from this computer yet.", "Press Back up now. " + S),
    ],
    [
      "20 pending, automatic",
      both({ pending: true }, { lastSyncAt: undefined }),
      row("pending", "muted", "cloud-upload", "Changes to back up", "Soon", "Recent changes are not in the backup yet.", "They are uploaded about two minutes after the first change. " + B),
    ],
    [
      "20 pending, by hand",
      both({ pending: true, auto: false }),
      row("pending", "muted", "cloud-upload", "Changes to back up", "Waiting", "Recent changes are not in the backup yet.", "Automatic backup is off: press Back up now. " + BS),
    ],
    ["21 never synced", syncOnly({ lastSyncAt: undefined, otherDevices: 0 }), row("pending", "muted", "refresh", "Not synced yet", "Waiting", "This computer has not synced yet.", "")],
    ["22 both", both(), row("ok", "success", "cloud-check", "Backed up, in sync", "2 min ago", "Everything is backed up and in sync.", BS)],
    [
      "22 both, backup automatic, sync by hand",
      both({}, { auto: false }),
      row("ok", "success", "cloud-check", "Backed up, in sync", "2 min ago", "Everything is backed up and in sync.", BS + " Automatic sync is off."),
    ],
    [
      "22 both, backup by hand, sync automatic",
      both({ auto: false, lastBackupAt: NOW - 30_000 }),
      row("ok", "success", "cloud-check", "Backed up, in sync", "just now", "Everything is backed up and in sync.", "Last backup just now, 20 KB, 2 versions kept. " + S + " Automatic backup is off."),
    ],
    ["22 backup only", backupOnly(), row("ok", "success", "cloud-check", "Backed up", "5 min ago", "Everything is backed up.", B)],
    [
      "22 sync only, on its own",
      syncOnly({ otherDevices: 0 }),
      row("ok", "success", "cloud-check", "In sync", "2 min ago", "Your devices are in sync.", "Last sync 2 min ago. There is no cloud backup yet."),
    ],
    [
      "22 sync only, two others",
      syncOnly({ otherDevices: 2 }),
      row("ok", "success", "cloud-check", "In sync", "2 min ago", "Your devices are in sync.", "Last sync 2 min ago with 2 other devices. There is no cloud backup yet."),
    ],
  ];
  it.each(cases)("%s", (_name, input, expected) => {
    expect(shown(cloudStatus(input))).toEqual(expected);
  });

  it("reads the services only while they are on, and their set-up state from the reports", () => {
    const off = cloudStatus({ ...both(), backupOn: false, syncOn: false });
    expect(off).toMatchObject({ kind: "not-set-up", backupSetUp: false, syncSetUp: false });
    expect(cloudStatus({ ...both(), syncOn: false })).toMatchObject({ label: "Backed up", backupSetUp: true, syncSetUp: false });
    expect(cloudStatus(both({}, { status: "locked" }))).toMatchObject({ kind: "locked", backupSetUp: true, syncSetUp: true });
    expect(cloudStatus(both({ status: "not-set-up" }, { status: "revoked" }))).toMatchObject({ label: "Cloud sync stopped", backupSetUp: false, syncSetUp: false });
  });

  it("counts one version and the size of a backup as the line shows them", () => {
    expect(cloudStatus(backupOnly({ versions: 1, lastSize: 1_572_864 })).detail).toBe("Last backup 5 min ago, 1.5 MB, 1 version kept.");
    expect(cloudStatus(backupOnly({ versions: 0, lastSize: undefined })).detail).toBe("Last backup 5 min ago.");
    expect(cloudStatus(backupOnly({ versions: 4, lastSize: 200 })).detail).toBe("Last backup 5 min ago, 1 KB, 4 versions kept.");
  });

  it("never reads a last time as later than the clock: a stale clock moves up to it", () => {
    const s = cloudStatus(both({ lastBackupAt: NOW - 5 * MIN }, { lastSyncAt: NOW }, { now: NOW - 10 * MIN }));
    expect(s.detail).toBe("Last backup 5 min ago, 20 KB, 2 versions kept. Last sync just now with 1 other device.");
    expect(s.hint).toBe("just now");
  });

  it("gives the text as headline and detail", () => {
    expect(cloudStatusText(cloudStatus(backupOnly()))).toBe("Everything is backed up. " + B);
    expect(cloudStatusText(cloudStatus({ ...none, syncOn: true }))).toBe("Checking cloud sync and backup…");
  });
});

describe("time ago", () => {
  it.each([
    [undefined, "never"],
    [-20_000, "just now"],
    [30_000, "just now"],
    [44_499, "just now"],
    [45_000, "1 min ago"],
    [44 * MIN + 40_000, "45 min ago"],
    [58 * MIN + 40_000, "59 min ago"],
    [59 * MIN + 40_000, "1h ago"],
    [23 * 60 * MIN, "23h ago"],
    [23 * 60 * MIN + 40 * MIN, "1 day ago"],
    [3 * 24 * 60 * MIN, "3 days ago"],
    [13 * 24 * 60 * MIN, "13 days ago"],
  ])("%s ms before reads %s", (ago, text) => {
    expect(timeAgo(ago === undefined ? undefined : NOW - ago, NOW)).toBe(text);
  });

  it("reads 20 days ago as the local month and day", () => {
    const then = new Date(2026, 10, 26, 9).getTime();
    const text = timeAgo(then, then + 20 * 24 * 60 * MIN);
    expect(text).toMatch(/\b26\b/);
    expect(text).toMatch(/Nov/);
    expect(text).not.toMatch(/ago|2026/);
  });
});

describe("the published inputs, the services and the local records", () => {
  const services = (on: Record<string, boolean>) => useTerminalStore.setState({ settings: { ...useTerminalStore.getState().settings, services: on } });
  let unwatch: (() => void) | undefined;

  beforeEach(() => {
    localStorage.clear();
    useCloudStatusInputs.setState({ backup: undefined, sync: undefined, link: undefined });
    services({ "cloud-backup": false, "device-sync": false });
  });
  afterEach(() => {
    unwatch?.();
    unwatch = undefined;
    vi.useRealTimers();
  });

  it.each([
    [{ quenvel_cloud_backup_v1: { slotId: "slot-1" } }, "Cloud switched off", "Cloud backup is set up on this computer but switched off."],
    [{ quenvel_device_sync_v1: { spaceId: "space-1", lastSyncAt: 5 } }, "Cloud switched off", "Sync is set up on this computer but switched off."],
    [{ quenvel_cloud_backup_v1: { slotId: "s" }, quenvel_device_sync_v1: { spaceId: "p" } }, "Cloud switched off", "Cloud sync and backup are set up on this computer but switched off."],
    [{ quenvel_device_sync_v1: { deviceId: "d" } }, "Cloud sync", "Cloud sync and backup is not set up on this computer."],
    [{ quenvel_cloud_backup_v1: "{not json" }, "Cloud sync", "Cloud sync and backup is not set up on this computer."],
  ])("both services off with the records %j: %s", (records, label, headline) => {
    for (const [k, v] of Object.entries(records)) localStorage.setItem(k, typeof v === "string" ? v : JSON.stringify(v));
    const { result } = renderHook(() => useCloudStatus());
    expect(result.current).toMatchObject({ label, headline });
  });

  it("follows what the services publish and their switches", () => {
    localStorage.setItem("quenvel_device_sync_v1", JSON.stringify({ spaceId: "space-1" }));
    services({ "device-sync": true });
    const { result } = renderHook(() => useCloudStatus());
    expect(result.current.kind).toBe("starting");
    act(() => publishSyncStatus({ ...paired, lastSyncAt: Date.now() }));
    expect(result.current).toMatchObject({ label: "In sync", hint: "just now" });
    act(() => publishSyncStatus({ ...paired, syncing: true, lastSyncAt: Date.now() }));
    expect(result.current.label).toBe("Syncing");
    act(() => services({ "device-sync": true, "cloud-backup": true }));
    expect(result.current.kind).toBe("starting");
    act(() => {
      publishSyncStatus({ ...paired, lastSyncAt: Date.now() });
      publishBackupStatus({ ...ready, lastBackupAt: Date.now() });
      publishLinkState("needs-rekey");
    });
    expect(result.current.label).toBe("Replace account keys");
    act(() => publishLinkState(undefined));
    expect(result.current.label).toBe("Backed up, in sync");
    act(() => services({ "device-sync": false, "cloud-backup": false }));
    expect(result.current).toMatchObject({ label: "Cloud switched off", headline: "Sync is set up on this computer but switched off." });
  });

  it("moves its clock on while watched", () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"] });
    services({ "cloud-backup": true });
    publishBackupStatus({ ...ready, lastBackupAt: Date.now() });
    unwatch = watchCloudClock();
    const { result } = renderHook(() => useCloudStatus());
    expect(result.current.hint).toBe("just now");
    act(() => vi.advanceTimersByTime(10 * MIN));
    expect(result.current.hint).toBe("10 min ago");
    unwatch();
    unwatch = undefined;
    act(() => vi.advanceTimersByTime(20 * CLOCK_MS));
    expect(result.current.hint).toBe("10 min ago");
  });
});
