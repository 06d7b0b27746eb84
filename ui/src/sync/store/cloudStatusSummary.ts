// The cloud status summary: backup, sync and the account link condensed into one state for the
// cloud buttons and the status line. The first rule that applies wins, so the most urgent
// condition always shows.
import { create } from "zustand";
import { useServiceEnabled } from "../../shell/store/services";
import { DEVICE_SYNC_RECORD } from "../model/deviceSyncModel";
import { CLOUD_BACKUP_RECORD } from "../model/backupPayload";
import { sizeText } from "../model/format";
import { useCloudStatusInputs, type AccountLinkState, type CloudStatusInputs, type PublishedBackupStatus, type PublishedSyncStatus } from "./cloudStatus";

export const CLOCK_MS = 30_000;

export interface CloudStatusInput {
  backupOn: boolean;
  syncOn: boolean;
  backup?: PublishedBackupStatus;
  sync?: PublishedSyncStatus;
  link?: AccountLinkState;
  backupDormant: boolean;
  syncDormant: boolean;
  // The clock; the summary never reads a last time as later than it.
  now: number;
}

export type CloudKind = "starting" | "paused" | "not-set-up" | "locked" | "working" | "error" | "attention" | "pending" | "ok";
export type CloudTone = "muted" | "success" | "warning" | "danger";
export type CloudIcon = "cloud" | "cloud-check" | "cloud-off" | "cloud-alert" | "cloud-upload" | "refresh" | "lock" | "pause";

export interface CloudStatus {
  backupSetUp: boolean;
  syncSetUp: boolean;
  kind: CloudKind;
  tone: CloudTone;
  icon: CloudIcon;
  label: string;
  hint: string;
  headline: string;
  detail: string;
}

const join = (...parts: (string | undefined)[]) => parts.filter(Boolean).join(" ");
const count = (n: number, word: string) => n + " " + word + (n === 1 ? "" : "s");

export function timeAgo(t: number | undefined, now: number): string {
  if (!t) return "never";
  const seconds = Math.max(0, Math.round((now - t) / 1000));
  if (seconds < 45) return "just now";
  const minutes = Math.round(seconds / 60);
  if (minutes < 60) return minutes + " min ago";
  const hours = Math.round(minutes / 60);
  if (hours < 24) return hours + "h ago";
  const days = Math.round(hours / 24);
  if (days < 14) return count(days, "day") + " ago";
  return new Date(t).toLocaleDateString(undefined, { month: "short", day: "numeric" });
}

export function backupLine(b: PublishedBackupStatus, now: number): string {
  if (!b.lastBackupAt) return "";
  let line = "Last backup " + timeAgo(b.lastBackupAt, now);
  if (b.lastSize !== undefined && b.lastSize !== null) line += ", " + sizeText(b.lastSize);
  if (b.versions > 0) line += ", " + count(b.versions, "version") + " kept";
  return line + ".";
}

export function syncLine(s: PublishedSyncStatus, now: number): string {
  if (!s.lastSyncAt) return "";
  return "Last sync " + timeAgo(s.lastSyncAt, now) + (s.otherDevices > 0 ? " with " + count(s.otherDevices, "other device") : "") + ".";
}

// The headline and detail as one text: the tooltip and the accessible name.
export const cloudStatusText = (s: CloudStatus) => join(s.headline, s.detail);

export function cloudStatus(input: CloudStatusInput): CloudStatus {
  const backup = input.backupOn ? input.backup : undefined;
  const sync = input.syncOn ? input.sync : undefined;
  const now = Math.max(input.now, backup?.lastBackupAt ?? 0, sync?.lastSyncAt ?? 0);
  const b = backup && backup.status !== "not-set-up" ? backup : undefined;
  const s = sync && (sync.status === "paired" || sync.status === "locked") ? sync : undefined;
  const bLine = b ? backupLine(b, now) : "";
  const sLine = s ? syncLine(s, now) : "";
  const summary = join(bLine, sLine);
  const revoked = sync?.status === "revoked";
  const out = (kind: CloudKind, tone: CloudTone, icon: CloudIcon, label: string, hint: string, headline: string, detail: string): CloudStatus => ({
    backupSetUp: !!b,
    syncSetUp: !!s,
    kind,
    tone,
    icon,
    label,
    hint,
    headline,
    detail,
  });
  const attention = (label: string, hint: string, headline: string, sentence: string) => out("attention", "warning", "cloud-alert", label, hint, headline, join(sentence, summary));

  if ((input.backupOn && !input.backup) || (input.syncOn && !input.sync)) return out("starting", "muted", "cloud", "Cloud", "Starting", "Checking cloud sync and backup…", "");
  if (revoked && !b)
    return out("error", "danger", "cloud-alert", "Cloud sync stopped", "Removed", "This computer was removed from sync on another device.", "Its data stays here. Sign in again, or pair it with a code, to sync again.");
  if (!b && !s && (input.backupDormant || input.syncDormant)) {
    const what = input.backupDormant && input.syncDormant ? "Cloud sync and backup are" : input.backupDormant ? "Cloud backup is" : "Sync is";
    return out("paused", "warning", "cloud-off", "Cloud switched off", "Turn on", what + " set up on this computer but switched off.", "Nothing is backed up or synced until it is switched on again.");
  }
  if (!b && !s) return out("not-set-up", "muted", "cloud", "Cloud sync", "Set up", "Cloud sync and backup is not set up on this computer.", "Nothing leaves this computer until you set it up.");
  if (b?.status === "locked" || s?.status === "locked")
    return out("locked", "warning", "lock", "Cloud waiting", "Unlock", "Waiting for the vault to be unlocked.", join("Nothing is backed up or synced while the vault is locked: the keys are kept in it.", summary));
  if (b?.busy) return out("working", "muted", "cloud-upload", "Backing up", "Now", "Backing up…", summary);
  if (s?.syncing) return out("working", "muted", "refresh", "Syncing", "Now", "Syncing…", summary);
  if (b?.setupUnfinished)
    return out(
      "error",
      "danger",
      "cloud-alert",
      "Finish setting up",
      "Unfinished",
      "Setting up the new account keys isn’t finished on this computer, so nothing is backed up.",
      join("Open Cloud sync and backup to save the new Emergency Kit and finish.", summary),
    );
  if (b?.lostAccess) {
    if (b.lostAccess === "deleted")
      return out("error", "danger", "cloud-alert", "Backup stopped", "Deleted", "The cloud backup was deleted, so this computer no longer backs up.", join("Set it up again to keep backing up.", summary));
    return out(
      "error",
      "danger",
      "cloud-alert",
      "Backup stopped",
      "Signed out",
      "The account keys were replaced on another computer, so this one no longer backs up.",
      join("Sign in again on this computer to keep backing up.", summary),
    );
  }
  if (revoked)
    return out("error", "danger", "cloud-alert", "Sync stopped", "Removed", "This computer was removed from sync on another device.", join("It still backs up. Sign in again, or pair it with a code, to sync again.", summary));
  if (b?.lastError) {
    const detail = b.lastBackupAt ? join("Last successful backup", timeAgo(b.lastBackupAt, now) + ".", sLine) : "Nothing has been backed up yet.";
    return out("error", "danger", "cloud-alert", "Backup failed", timeAgo(b.lastError.at, now), "The last backup attempt failed: " + b.lastError.text, detail);
  }
  if (s?.error) {
    const last = s.lastSyncAt ? "Last successful sync " + timeAgo(s.lastSyncAt, now) + "." : "This computer has not synced yet.";
    return out("error", "danger", "cloud-alert", "Sync failed", s.lastSyncAt ? timeAgo(s.lastSyncAt, now) : "Retry", "The last sync failed: " + s.error, join(last, bLine));
  }
  if (b?.status === "no-master-password")
    return attention("Backup paused", "Password", "Backups are paused: the vault has no master password.", "Set one to continue; the backup is locked with it.");
  if (b && s && input.link === "needs-rekey")
    return attention(
      "Replace account keys",
      "Needed",
      "A computer that was signed in to your account was removed.",
      "It can no longer sync, but it still holds the keys of your backup. Replace the account keys to lock it out completely.",
    );
  if (b?.passwordStale) return attention("Cloud needs password", "Enter", "Enter your master password to keep the backup locked with it.", "It changed since the backup was last locked.");
  if (b?.kitNotice) return attention("Save Emergency Kit", "New", "Your Emergency Kit changed. Save the new one.", "You need it to sign in on a new computer.");
  if (s && s.held > 0)
    return attention(
      "Sync needs you",
      "Decide",
      "Some items are missing on this computer.",
      "Choose whether to restore them or delete them everywhere. Until then nothing is deleted on your other devices.",
    );
  if ((!b || !b.auto) && (!s || !s.auto)) {
    const what = b && s ? "Automatic backup and sync are" : b ? "Automatic backup is" : "Automatic sync is";
    return out("paused", "warning", "pause", "Cloud paused", "Off", what + " switched off.", join("Nothing is sent until you back up or sync by hand.", summary));
  }
  if (b && !b.lastBackupAt)
    return out(
      "pending",
      "warning",
      "cloud-upload",
      "Not backed up yet",
      "Waiting",
      "Nothing has been backed up from this computer yet.",
      join(b.auto ? "The first backup is uploaded shortly." : "Press Back up now.", sLine),
    );
  if (b?.pending)
    return out(
      "pending",
      "muted",
      "cloud-upload",
      "Changes to back up",
      b.auto ? "Soon" : "Waiting",
      "Recent changes are not in the backup yet.",
      join(b.auto ? "They are uploaded about two minutes after the first change." : "Automatic backup is off: press Back up now.", summary),
    );
  if (s && !s.lastSyncAt) return out("pending", "muted", "refresh", "Not synced yet", "Waiting", "This computer has not synced yet.", summary);
  if (b && s) {
    const off = !b.auto ? " Automatic backup is off." : !s.auto ? " Automatic sync is off." : "";
    return out("ok", "success", "cloud-check", "Backed up, in sync", timeAgo(Math.max(b.lastBackupAt ?? 0, s.lastSyncAt ?? 0), now), "Everything is backed up and in sync.", summary + off);
  }
  if (b) return out("ok", "success", "cloud-check", "Backed up", timeAgo(b.lastBackupAt, now), "Everything is backed up.", summary);
  return out("ok", "success", "cloud-check", "In sync", timeAgo(s?.lastSyncAt, now), "Your devices are in sync.", join(summary, "There is no cloud backup yet."));
}

// A switched-off service that still has its local state: an unreadable record counts as none.
function hasLocal(key: string, field: string): boolean {
  try {
    const v: unknown = JSON.parse(localStorage.getItem(key) ?? "null");
    return !!v && typeof v === "object" && !!(v as Record<string, unknown>)[field];
  } catch {
    return false;
  }
}

// The services switched off in Services that still hold their keys here.
export function dormantServices(backupOn: boolean, syncOn: boolean): { backupDormant: boolean; syncDormant: boolean } {
  return { backupDormant: !backupOn && hasLocal(CLOUD_BACKUP_RECORD, "slotId"), syncDormant: !syncOn && hasLocal(DEVICE_SYNC_RECORD, "spaceId") };
}

function inputOf(published: CloudStatusInputs, backupOn: boolean, syncOn: boolean, now: number): CloudStatusInput {
  return { ...published, backupOn, syncOn, ...dormantServices(backupOn, syncOn), now };
}

// The summary's clock, refreshed while a cloud button is shown.
const useClock = create<{ now: number }>(() => ({ now: Date.now() }));
let watchers = 0;
let ticker: ReturnType<typeof setInterval> | undefined;

export function watchCloudClock(): () => void {
  if (watchers++ === 0) {
    useClock.setState({ now: Date.now() });
    ticker = setInterval(() => useClock.setState({ now: Date.now() }), CLOCK_MS);
  }
  let stopped = false;
  return () => {
    if (stopped) return;
    stopped = true;
    if (--watchers === 0) clearInterval(ticker);
  };
}

// For rendering: recomputed whenever a service publishes, a service is switched or the clock ticks.
export function useCloudStatus(): CloudStatus {
  const published = useCloudStatusInputs();
  const backupOn = useServiceEnabled("cloud-backup");
  const syncOn = useServiceEnabled("device-sync");
  const now = useClock((c) => c.now);
  return cloudStatus(inputOf(published, backupOn, syncOn, now));
}
