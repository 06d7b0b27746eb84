// "Restore a backup": an encrypted backup file opened with its password, then merged into what
// is here or put in place of everything.
import { useId, useState } from "react";
import { Button, Dialog, EmptyState, Field, SecretInput, SegmentedControl } from "../../../kit/ui";
import { dialogs } from "../../../shell/store/dialogs";
import { BackupPasswordError, openEncryptedBackup, parseBackupHeader, type FullBackup } from "../../../state/model/backupFile";
import { addedSecrets, countOf, planBackupMerge, summarizeBackup } from "../../../state/model/backupPlan";
import { applyBackup, pageBackupDeps, type ApplyMode } from "../../../state/store/fullBackup";
import { useTerminalStore } from "../../../terminal/store";
import { pageVault } from "../../../vault/store/pageVault";
import { useVaultChanges, useVaultState } from "../../../vault/view/MasterPasswordSection";
import { pickTextFile, type PickedFile } from "../store/files";
import { errorText } from "../store/keyFiles";
import { ResultText, type ResultLine } from "./parts";
import { LockedVaultNote, SummaryList } from "./backupParts";

export const BACKUP_FILE_TYPES = ".quenvel-backup,.json";

const MODE_TEXT: Record<ApplyMode, string> = {
  merge: "Adds hosts, snippets, keys and passwords that aren’t here yet. Hosts with the same address are skipped; your settings are kept.",
  replace: "Replaces your hosts, snippets, settings and the vault’s contents with the backup’s.",
};

export function RestoreBackupDialog({ onClose }: { onClose: () => void }) {
  const [file, setFile] = useState<(PickedFile & { createdAt: string }) | null>(null);
  const [pickError, setPickError] = useState<string | null>(null);
  const [backup, setBackup] = useState<FullBackup | null>(null);
  const [result, setResult] = useState<ResultLine | null>(null);

  const choose = async () => {
    setPickError(null);
    try {
      const picked = await pickTextFile(BACKUP_FILE_TYPES);
      if (picked) setFile({ ...picked, createdAt: parseBackupHeader(picked.text).createdAt });
    } catch (e) {
      setPickError(errorText(e));
    }
  };
  const otherFile = () => {
    setFile(null);
    setBackup(null);
    setResult(null);
  };

  const footer = <Button onClick={onClose}>{result ? "Done" : "Cancel"}</Button>;
  return (
    <Dialog open onClose={onClose} title="Restore a backup" description="From an encrypted Quenvel backup" size="md" footer={footer} panelAttributes={{ "data-restore-backup": "" }}>
      <div className="flex flex-col gap-3">
        {!file ? (
          <>
            <EmptyState
              title="Choose a backup file"
              description="A .quenvel-backup file saved with “Back up everything”."
              action={
                <Button variant="primary" onClick={() => void choose()}>
                  Choose file
                </Button>
              }
            />
            {pickError && (
              <p role="alert" className="text-sm text-danger">
                {pickError}
              </p>
            )}
          </>
        ) : (
          <>
            <div className="flex items-center justify-between gap-2">
              <p className="truncate text-sm font-medium">{file.name + " · made " + new Date(file.createdAt).toLocaleString()}</p>
              <Button size="sm" variant="ghost" onClick={otherFile}>
                Other file
              </Button>
            </div>
            {backup ? <OpenedBackup backup={backup} onResult={setResult} /> : <PasswordStep text={file.text} onOpened={setBackup} />}
          </>
        )}
        <ResultText result={result} />
      </div>
    </Dialog>
  );
}

function PasswordStep({ text, onOpened }: { text: string; onOpened: (b: FullBackup) => void }) {
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const id = useId();
  const open = async () => {
    if (busy || password === "") return;
    setBusy(true);
    setError(null);
    try {
      onOpened(await openEncryptedBackup(text, password));
    } catch (e) {
      setError(e instanceof BackupPasswordError ? e.message : "Couldn’t read the backup: " + errorText(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <form
      className="flex flex-col gap-2"
      onSubmit={(e) => {
        e.preventDefault();
        void open();
      }}
    >
      <Field label="Backup password" htmlFor={id} error={error}>
        <SecretInput revealLabel="backup password" id={id} aria-label="Backup password" autoFocus value={password} onChange={(e) => setPassword(e.target.value)} />
      </Field>
      <div>
        <Button type="submit" variant="primary" loading={busy} disabled={password === ""}>
          Open backup
        </Button>
      </div>
    </form>
  );
}

function OpenedBackup({ backup, onResult }: { backup: FullBackup; onResult: (r: ResultLine) => void }) {
  const vault = useVaultState();
  useVaultChanges();
  const hosts = useTerminalStore((s) => s.savedHosts);
  const snippets = useTerminalStore((s) => s.snippets);
  const [mode, setMode] = useState<ApplyMode>("merge");
  const [busy, setBusy] = useState(false);
  const blocked = backup.vault !== null && !vault.isUnlocked;
  const plan = vault.isUnlocked ? planBackupMerge(backup, { hosts, snippets, vault: pageVault().exportContents() }) : null;

  const run = async () => {
    if (busy || blocked) return;
    if (mode === "replace") {
      const yes = await dialogs.confirm({
        title: "Replace everything?",
        message: "Your hosts, snippets, settings and the vault’s contents are replaced by the backup. Anything not in the backup is deleted. This can’t be undone.",
        confirmText: "Replace",
        isDestructive: true,
      });
      if (!yes) return;
    }
    setBusy(true);
    try {
      const done = await applyBackup(backup, mode, pageBackupDeps());
      onResult({ text: done ? mergedLine(done.hosts.length, done.snippets.length, done.skippedHosts) : "Restored the backup.", tone: "success" });
    } catch (e) {
      onResult({ text: "Couldn’t restore: " + errorText(e), tone: "error" });
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="flex flex-col gap-2" data-backup-opened="">
      <p className="text-sm">This backup has</p>
      <SummaryList summary={summarizeBackup(backup)} withVault={backup.vault !== null} />
      <SegmentedControl<ApplyMode>
        mode="radio"
        size="sm"
        aria-label="Restore mode"
        value={mode}
        onChange={setMode}
        items={[
          { value: "merge", label: "Merge" },
          { value: "replace", label: "Replace" },
        ]}
      />
      <p className="text-xs text-muted">{MODE_TEXT[mode]}</p>
      {mode === "merge" && plan && (
        <p className="text-sm" data-merge-preview="">
          {"Adds " +
            countOf(plan.hosts.length, "host") +
            ", " +
            countOf(plan.snippets.length, "snippet") +
            ", " +
            countOf(addedSecrets(plan), "key or password") +
            " and " +
            countOf(Object.keys(plan.vault.apiKeys).length, "API key") +
            (plan.skippedHosts > 0 ? "; skips " + plan.skippedHosts + " already saved" : "") +
            "."}
        </p>
      )}
      {blocked && <LockedVaultNote purpose="restore the backup’s passwords and keys" />}
      <div>
        <Button variant={mode === "replace" ? "danger" : "primary"} loading={busy} disabled={blocked} onClick={() => void run()}>
          {mode === "merge" ? "Merge" : "Replace everything"}
        </Button>
      </div>
    </div>
  );
}

export function mergedLine(hosts: number, snippets: number, skipped: number): string {
  return "Added " + countOf(hosts, "host") + " and " + countOf(snippets, "snippet") + (skipped > 0 ? "; " + countOf(skipped, "host was") + " already here" : "") + ".";
}
