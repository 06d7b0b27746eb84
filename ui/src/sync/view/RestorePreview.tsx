// The last step of "Sign in to restore and sync": what the opened backup holds, what restoring adds
// or replaces here, staying signed in to the backup and to sync, and the restore itself.
import { useId, useState } from "react";
import { Button, Field, Input, SecretInput, SegmentedControl } from "../../kit/ui";
import { dialogs } from "../../shell/store/dialogs";
import { countOf } from "../../state/model/backupPlan";
import { useTerminalStore } from "../../terminal/store";
import { useVaultState } from "../../vault/view/MasterPasswordSection";
import type { RestoreMode, RestorePlan } from "../model/backupPayload";
import { joinAfterSignIn } from "../store/accountService";
import { applyRestore, errorText, loadSecrets, previewRestore, type OpenedBackup, type RestoreSession, type SyncAuthority } from "../store/cloudBackupService";
import { syncsHere } from "../store/deviceSyncService";

const MIN_PASSWORD = 12;

// The name this computer gets when it joins sync.
export function defaultDeviceName(userAgent: string = navigator.userAgent): string {
  if (/Mac/i.test(userAgent)) return "Mac";
  if (/Windows/i.test(userAgent)) return "Windows PC";
  if (/Linux/i.test(userAgent)) return "Linux PC";
  return "This computer";
}

export const when = (ms: number) => new Date(ms).toLocaleString();

export const ErrorLine = ({ text }: { text?: string | null }) =>
  text ? (
    <p role="alert" className="text-sm text-danger" data-restore-error="">
      {text}
    </p>
  ) : null;

const MODE_TEXT: Record<RestoreMode, string> = {
  merge: "Adds hosts, snippets, workspaces, projects, keys and passwords that aren’t here yet. Hosts with the same address are skipped; your settings stay.",
  replace: "Hosts, snippets, settings and workspaces become the backup’s. Vault entries from the backup are added or replace the same ones; entries only here are kept.",
};

const addedLine = (c: RestorePlan["counts"]) =>
  countOf(c.snippets, "snippet") + ", " + countOf(c.vaultItems, "key or password") + " and " + countOf(c.apiKeys, "API key");

export function planLine(plan: RestorePlan): string {
  const c = plan.counts;
  if (plan.mode === "merge") {
    return "Adds " + countOf(c.hostsAdded, "host") + ", " + addedLine(c) + (c.hostsSkipped ? "; skips " + countOf(c.hostsSkipped, "host") + " already saved" : "") + ".";
  }
  return countOf(c.hostsAfter, "host") + " after restoring" + (c.hostsRemoved ? "; " + countOf(c.hostsRemoved, "host") + " only on this computer will be removed" : "") + ".";
}

export function restoredLine(plan: RestorePlan): string {
  const c = plan.counts;
  if (plan.mode === "replace") return "Restored the backup: " + countOf(c.hostsAfter, "host") + " and " + countOf(c.snippets, "snippet") + ".";
  return "Added " + countOf(c.hostsAdded, "host") + ", " + addedLine(c) + (c.hostsSkipped ? "; " + countOf(c.hostsSkipped, "host was") + " already here" : "") + ".";
}

export function signedInLine(others: number, backsUp: boolean): string {
  return "This computer is signed in: it syncs with " + (others === 1 ? "your other device" : "your " + others + " other devices") + (backsUp ? " and backs up to your account" : "") + ".";
}

function groupLabel(group: string): string {
  if (group === "teams") return "team keys";
  if (group === "cloud-backup") return "cloud backup keys";
  return group;
}

function summaryLines(o: OpenedBackup): string[] {
  const s = o.summary;
  const vault = [countOf(s.hostCredentials, "host credential"), countOf(s.vaultItems, "key or password"), countOf(s.apiKeys, "API key"), ...s.keyGroups.map(groupLabel)];
  return [
    countOf(s.hosts, "host") + (s.groups > 0 ? " in " + countOf(s.groups, "group") : "") + " and " + countOf(s.snippets, "snippet"),
    countOf(s.workspaces, "workspace") + ", " + countOf(s.projects, "local project") + (s.settings ? ", settings" : ""),
    "Vault: " + vault.join(", "),
  ];
}

// The backup carries keys to keep backing up that this computer doesn't have yet.
const offersBackup = (o: OpenedBackup) => !loadSecrets() && Object.keys(o.payload.vault.sync ?? {}).some((k) => k.startsWith("cloud-backup."));

export interface ResultLine {
  text: string;
  warning?: boolean;
}

export function RestorePreview(props: {
  session: RestoreSession;
  opened: OpenedBackup;
  authority: SyncAuthority;
  mode: RestoreMode;
  onMode: (mode: RestoreMode) => void;
  onDone: (lines: ResultLine[]) => void;
}) {
  const { session, opened, authority, mode } = props;
  const vaultState = useVaultState();
  const [keepSignedIn, setKeepSignedIn] = useState(true);
  const [deviceName, setDeviceName] = useState(() => defaultDeviceName());
  const [first, setFirst] = useState("");
  const [second, setSecond] = useState("");
  const [working, setWorking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const ids = { first: useId(), second: useId(), name: useId() };

  // Sync this computer can join, or whose sign-in is closed; a computer that syncs already has its own.
  const [syncing] = useState(syncsHere);
  const closedSync = !syncing && authority !== null && "closed" in authority;
  const offerSync = !syncing && authority !== null && !closedSync;
  const offerBackup = offersBackup(opened);
  const keepBackup = offerBackup && keepSignedIn;
  const joining = offerSync && keepSignedIn;
  const plan = vaultState.isUnlocked ? previewRestore(opened.payload, mode, keepBackup) : null;
  const needsPassword = vaultState.mode !== "encrypted";
  const samePassword = needsPassword && session.openedWithPassword !== null;
  const choosePassword = needsPassword && !samePassword;
  const passwordOk = !choosePassword || (first.length >= MIN_PASSWORD && first === second);

  const join = async (backsUp: boolean): Promise<ResultLine[]> => {
    const keptLine = backsUp ? [{ text: "This computer now backs up to your account." }] : [];
    try {
      const r = await joinAfterSignIn(session, deviceName.trim() || defaultDeviceName(), opened.createdAt);
      if (r.joined) return [{ text: signedInLine(r.others, backsUp) }];
      return [...keptLine, { text: r.message, warning: true }];
    } catch (e) {
      return [...keptLine, { text: errorText(e), warning: true }];
    }
  };

  const apply = async () => {
    if (working) return;
    setWorking(true);
    setError(null);
    try {
      if (!vaultState.isUnlocked) throw new Error("Unlock this computer’s vault first.");
      if (mode === "replace") {
        const yes = await dialogs.confirm({
          title: "Replace with the backup?",
          message:
            "Hosts, snippets, settings and workspaces are replaced by the backup’s. Vault entries from the backup replace the ones with the same name; entries only on this computer are kept. The current hosts and settings are saved to a local backup first.",
          confirmText: "Replace",
          isDestructive: true,
        });
        if (!yes) return;
      }
      const masterPassword = choosePassword ? first : samePassword ? session.openedWithPassword! : undefined;
      const done = await applyRestore({ session, opened, mode, keepBackingUp: keepBackup, masterPassword });
      const backsUp = keepBackup && !!loadSecrets();
      const after = joining ? await join(backsUp) : backsUp ? [{ text: "This computer now backs up to your account." }] : [];
      props.onDone([{ text: restoredLine(done) }, ...after]);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setWorking(false);
    }
  };

  return (
    <div className="flex flex-col gap-3" data-restore-step="preview">
      <p className="text-sm font-medium">{"Backup from " + when(opened.createdAt)}</p>
      <ul className="list-disc pl-5 text-sm" data-restore-summary="">
        {summaryLines(opened).map((line) => (
          <li key={line}>{line}</li>
        ))}
      </ul>
      <div className="flex flex-col gap-1">
        <p className="text-sm font-medium">Restore</p>
        <SegmentedControl<RestoreMode>
          mode="radio"
          size="sm"
          aria-label="Restore"
          value={mode}
          onChange={props.onMode}
          items={[
            { value: "merge", label: "Add missing" },
            { value: "replace", label: "Replace" },
          ]}
        />
        <p className="text-xs text-subtle">{MODE_TEXT[mode] + " " + "What is here now is saved to a local backup first."}</p>
      </div>
      {plan ? (
        <p className="text-sm" data-restore-plan="">
          {planLine(plan)}
        </p>
      ) : null}
      {offerBackup || offerSync ? (
        <label className="flex items-start gap-2 text-sm">
          <input type="checkbox" checked={keepSignedIn} onChange={(e) => setKeepSignedIn(e.target.checked)} />
          <span>
            Keep this computer signed in
            <span className="block text-xs text-subtle">
              {offerSync
                ? "It joins your other devices as a new device and stays in sync with them" + (offerBackup ? ", and backs up to your account" : "") + ". Turn off to only copy the data once"
                : "It keeps backing up to your account. Turn off to only copy the data once"}
            </span>
          </span>
        </label>
      ) : null}
      {joining ? (
        <Field label="Name of this computer" htmlFor={ids.name}>
          <Input id={ids.name} value={deviceName} onChange={(e) => setDeviceName(e.target.value)} autoComplete="off" />
        </Field>
      ) : null}
      {offerBackup && authority === null && !syncing ? (
        <p className="text-sm text-subtle" data-restore-sync-note="none">
          Sync isn’t on for this account yet. After signing in, turn it on in Cloud sync and backup to keep your computers the same.
        </p>
      ) : null}
      {closedSync ? (
        <p className="text-sm text-warning" data-restore-sync-note="closed">
          {"Your other devices sync, but signing in to that with your email is switched off until the account keys are replaced on a computer that syncs. This computer is restored" +
            (keepBackup ? " and backs up" : "") +
            "; to sync it today, pair it with a code (Add a device on a device that syncs)."}
        </p>
      ) : null}
      {!vaultState.isUnlocked ? (
        <div className="flex items-center gap-2">
          <p className="text-sm text-warning">This computer’s vault is locked. Unlock it to restore passwords and keys into it.</p>
          <Button size="sm" onClick={() => useTerminalStore.getState().setVaultModalOpen(true, "unlock")}>
            Unlock
          </Button>
        </div>
      ) : null}
      {samePassword ? <p className="text-sm text-subtle">This computer’s vault gets the same master password, so the restored passwords and keys stay encrypted.</p> : null}
      {choosePassword ? (
        <div className="flex flex-col gap-2">
          <p className="text-sm">Choose a master password for this computer’s vault. The restored passwords and keys are encrypted with it.</p>
          <Field label="Master password" htmlFor={ids.first} hint="At least 12 characters" error={first.length > 0 && first.length < MIN_PASSWORD ? "Too short" : undefined}>
            <SecretInput id={ids.first} revealLabel="Show password" value={first} onChange={(e) => setFirst(e.target.value)} autoComplete="new-password" />
          </Field>
          <Field label="Repeat password" htmlFor={ids.second} error={second.length > 0 && second !== first ? "The passwords don’t match" : undefined}>
            <SecretInput id={ids.second} revealLabel="Show password" value={second} onChange={(e) => setSecond(e.target.value)} autoComplete="new-password" />
          </Field>
        </div>
      ) : null}
      <ErrorLine text={error} />
      <div>
        <Button variant={mode === "replace" ? "danger" : "primary"} loading={working} disabled={!passwordOk} onClick={() => void apply()}>
          {(mode === "replace" ? "Replace" : "Add missing") + (joining ? " and sign in" : "")}
        </Button>
      </div>
    </div>
  );
}
