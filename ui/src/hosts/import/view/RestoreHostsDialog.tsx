// "Restore hosts from a backup": the automatic state backups of this computer, and one of them
// added to or put in place of the saved hosts.
import { useEffect, useState } from "react";
import { isDesktop } from "../../../bridge/bridge";
import { Button, Dialog, EmptyState, SegmentedControl } from "../../../kit/ui";
import { dialogs } from "../../../shell/store/dialogs";
import { hostsOfBackup, planRestore, type RestorePlan } from "../../../state/model/restorePlan";
import { persistence, type BackupInfo } from "../../../state/store/persistence";
import { restoreSavedHosts, type RestoreMode } from "../../../state/store/restoreHosts";
import { useTerminalStore } from "../../../terminal/store";
import type { SavedHost } from "../../model/normalise";
import { errorText } from "../store/keyFiles";
import { plural, ResultText, type ResultLine } from "./parts";
import { restoreFromSyncedDevices } from "../../../sync/store/restoreFromSynced";
import { syncRestoreAvailability } from "../../../sync/store/deviceSyncService";

const SOURCE_LABELS: Record<string, string> = {
  startup: "At startup",
  disk: "Settings file, at startup",
  local: "App storage, at startup",
  running: "While running",
  "before-restore": "Before a restore",
  "before-update": "Before an update",
  manual: "Saved by hand",
};
const sourceLabel = (s: string) => SOURCE_LABELS[s] ?? s;
const when = (ms: number) => new Date(ms).toLocaleString();
const KEEPS_SECRETS = "Saved passwords and keys stay in the vault; backups never contain them.";

function namesLine(names: readonly string[], total: number, shown: number): string {
  const listed = names.slice(0, shown);
  const more = total - listed.length;
  if (listed.length === 0) return more > 0 ? more + " more" : "";
  return listed.join(", ") + (more > 0 ? " and " + more + " more" : "");
}

const hostLabel = (h: SavedHost) => h.name || h.host || "";

export function RestoreHostsDialog({ onClose }: { onClose: () => void }) {
  const desktop = isDesktop();
  const [list, setList] = useState<BackupInfo[] | null>(null);
  const [listError, setListError] = useState<string | null>(null);
  const [chosen, setChosen] = useState<BackupInfo | null>(null);
  const [result, setResult] = useState<ResultLine | null>(null);

  const refresh = () => {
    setList(null);
    setListError(null);
    persistence.listBackups().then(setList, (e) => {
      setListError("Couldn’t list the backups: " + errorText(e));
      setList([]);
    });
  };
  useEffect(() => {
    if (desktop) refresh();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const synced = syncRestoreAvailability() !== "off";
  const [syncBusy, setSyncBusy] = useState(false);
  const fromSync = async () => {
    setSyncBusy(true);
    setResult(null);
    try {
      setResult({ text: await restoreFromSyncedDevices(), tone: "success" });
    } catch (e) {
      setResult({ text: errorText(e), tone: "error" });
    } finally {
      setSyncBusy(false);
    }
  };

  const footer = <Button onClick={onClose}>{result?.tone === "success" ? "Done" : "Cancel"}</Button>;
  return (
    <Dialog
      open
      onClose={onClose}
      title="Restore hosts from a backup"
      description={synced ? "Automatic backups on this computer, or your synced devices" : "Automatic backups on this computer"}
      size="lg" footer={footer} panelAttributes={{ "data-restore-hosts": "" }}>
      <div className="flex flex-col gap-3">
        {!desktop ? (
          <EmptyState title="Automatic backups are made by the desktop app" description="In the browser, use “Back up everything” to keep a copy." />
        ) : chosen ? (
          <BackupView backup={chosen} onBack={() => setChosen(null)} onResult={setResult} />
        ) : (
          <>
            {listError && <p className="text-sm text-danger">{listError}</p>}
            {list === null ? (
              <p className="text-sm text-muted">Looking for backups…</p>
            ) : list.length === 0 ? (
              !listError && <EmptyState title="No backups yet" description="Quenvel saves one when it starts and every hour while your data changes." />
            ) : (
              <ul className="max-h-72 overflow-y-auto rounded border border-line">
                {list.map((b) => (
                  <li key={b.name}>
                    <button type="button" className="w-full px-2 py-1 text-left hover:bg-hover" data-backup={b.name} onClick={() => setChosen(b)}>
                      <span className="block text-sm">
                        {when(b.savedAt)} · {plural(b.hostCount, "host")} · {sourceLabel(b.source)}
                      </span>
                      {b.hostCount > 0 && <span className="block truncate text-xs text-muted">{namesLine(b.hostNames, b.hostCount, 6)}</span>}
                    </button>
                  </li>
                ))}
              </ul>
            )}
            <div>
              <Button size="sm" onClick={refresh}>
                Refresh
              </Button>
            </div>
            {synced && (
              <div className="flex flex-col gap-1" data-restore-synced="">
                <p className="text-sm">Hosts on your other devices can be copied back. Only missing ones are added; nothing is deleted anywhere.</p>
                <div>
                  <Button loading={syncBusy} onClick={() => void fromSync()}>
                    Restore from synced devices
                  </Button>
                </div>
              </div>
            )}
          </>
        )}
        <ResultText result={result} />
      </div>
    </Dialog>
  );
}

function BackupView({ backup, onBack, onResult }: { backup: BackupInfo; onBack: () => void; onResult: (r: ResultLine | null) => void }) {
  const saved = useTerminalStore((s) => s.savedHosts);
  const [text, setText] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [mode, setMode] = useState<RestoreMode>("add");
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let live = true;
    persistence.readBackup(backup.name).then(
      (t) => live && setText(t),
      (e) => live && setError("Couldn’t read the backup: " + errorText(e)),
    );
    return () => {
      live = false;
    };
  }, [backup.name]);

  const plan: RestorePlan | null = text === null ? null : planRestore(saved, hostsOfBackup(text));
  const names = (hosts: SavedHost[]) => namesLine(hosts.map(hostLabel), hosts.length, 10);

  const run = async () => {
    if (!plan || busy) return;
    if (mode === "replace") {
      const dropped = plan.onlyHere;
      const yes = await dialogs.confirm({
        title: "Replace all hosts?",
        message:
          "Your saved hosts are replaced by the " + plan.backupHosts.length + " in this backup." +
          (dropped.length > 0 ? " " + dropped.length + " not in the backup will be removed:" : "") +
          " The current list is backed up first.",
        items: dropped.slice(0, 12).map(hostLabel),
        confirmText: "Replace all hosts",
        isDestructive: true,
      });
      if (!yes) return;
    }
    setBusy(true);
    onResult(null);
    try {
      const n = await restoreSavedHosts(backup.name, mode);
      onResult({ text: mode === "add" ? "Added " + n + "." : "Replaced the host list with " + n + " from the backup.", tone: "success" });
    } catch (e) {
      onResult({ text: "Couldn’t restore: " + errorText(e), tone: "error" });
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="flex flex-col gap-2" data-backup-view={backup.name}>
      <div>
        <Button size="sm" variant="ghost" onClick={onBack}>
          Other backup
        </Button>
      </div>
      {error ? (
        <p className="text-sm text-danger">{error}</p>
      ) : !plan ? (
        <p className="text-sm text-muted">Reading the backup…</p>
      ) : (
        <>
          <p className="text-sm font-medium">
            {when(backup.savedAt)} · {sourceLabel(backup.source)}
          </p>
          <p className="text-sm">{plan.backupHosts.length + " in the backup, " + saved.length + " saved now"}</p>
          <p className="text-sm">{plan.missing.length === 0 ? "Every host in the backup is already saved." : "Missing now: " + plan.missing.length + " " + names(plan.missing)}</p>
          {plan.onlyHere.length > 0 && <p className="text-sm">{"Not in the backup: " + plan.onlyHere.length + " " + names(plan.onlyHere)}</p>}
          <SegmentedControl<RestoreMode>
            mode="radio"
            size="sm"
            aria-label="Restore mode"
            value={mode}
            onChange={setMode}
            items={[
              { value: "add", label: "Add missing hosts" },
              { value: "replace", label: "Replace all hosts" },
            ]}
          />
          <p className="text-xs text-muted">
            {(mode === "add"
              ? "Keeps every saved host and adds the ones that aren’t here (matched by id, then by address, port and user)."
              : "Replaces your saved hosts with the backup’s list. The current list is backed up first.") +
              " " +
              KEEPS_SECRETS}
          </p>
          <div>
            <Button
              variant={mode === "replace" ? "danger" : "primary"}
              loading={busy}
              disabled={mode === "add" ? plan.missing.length === 0 : plan.backupHosts.length === 0}
              onClick={() => void run()}
            >
              {mode === "add" ? "Add " + plan.missing.length : "Replace all hosts"}
            </Button>
          </div>
        </>
      )}
    </div>
  );
}
