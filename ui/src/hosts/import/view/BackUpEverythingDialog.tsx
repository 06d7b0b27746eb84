// "Back up everything": the hosts, snippets, settings and the vault in one file sealed with a
// backup password.
import { useId, useState } from "react";
import { Button, Dialog, Field, SecretInput } from "../../../kit/ui";
import { backupFileName, encryptFullBackup } from "../../../state/model/backupFile";
import { summarizeBackup } from "../../../state/model/backupPlan";
import { buildFullBackup, pageBackupDeps } from "../../../state/store/fullBackup";
import { useTerminalStore } from "../../../terminal/store";
import { pageVault } from "../../../vault/store/pageVault";
import { useVaultChanges, useVaultState } from "../../../vault/view/MasterPasswordSection";
import { saveTextFile } from "../store/files";
import { errorText } from "../store/keyFiles";
import { ResultText, type ResultLine } from "./parts";
import { LockedVaultNote, SummaryList } from "./backupParts";

export const MIN_BACKUP_PASSWORD = 12;

// Length in UTF-16 code units, as the field counts it.
export function backupPasswordProblems(password: string, repeat: string): { password?: string; repeat?: string; valid: boolean } {
  const short = password.length > 0 && password.length < MIN_BACKUP_PASSWORD;
  const differs = repeat !== "" && repeat !== password;
  return {
    password: short ? "Use at least " + MIN_BACKUP_PASSWORD + " characters" : undefined,
    repeat: differs ? "The passwords don’t match" : undefined,
    valid: password.length >= MIN_BACKUP_PASSWORD && repeat === password,
  };
}

export function BackUpEverythingDialog({ onClose }: { onClose: () => void }) {
  const vault = useVaultState();
  useVaultChanges();
  const hosts = useTerminalStore((s) => s.savedHosts);
  const snippets = useTerminalStore((s) => s.snippets);
  const settings = useTerminalStore((s) => s.settings);
  const [password, setPassword] = useState("");
  const [repeat, setRepeat] = useState("");
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<ResultLine | null>(null);
  const ids = [useId(), useId()];
  const checks = backupPasswordProblems(password, repeat);
  const unlocked = vault.isUnlocked;

  const save = async () => {
    if (busy || !checks.valid || !unlocked) return;
    setBusy(true);
    setResult(null);
    try {
      const now = new Date();
      const text = await encryptFullBackup(buildFullBackup({ ...pageBackupDeps(), now: () => now }), password);
      const path = await saveTextFile("Save backup", backupFileName(now), text, "application/json");
      if (path !== null) {
        setResult({ text: "Backup saved to " + path + ". Keep the password: it can’t be recovered.", tone: "success" });
        setPassword("");
        setRepeat("");
      }
    } catch (e) {
      setResult({ text: "Couldn’t save the backup: " + errorText(e), tone: "error" });
    } finally {
      setBusy(false);
    }
  };

  const footer = (
    <>
      <Button onClick={onClose}>{result?.tone === "success" ? "Done" : "Cancel"}</Button>
      <Button variant="primary" loading={busy} disabled={!checks.valid || !unlocked} onClick={() => void save()}>
        Save backup
      </Button>
    </>
  );
  return (
    <Dialog open onClose={onClose} title="Back up everything" description="An encrypted file with your hosts, snippets, settings and the vault" size="md" footer={footer} panelAttributes={{ "data-backup-dialog": "" }}>
      <div className="flex flex-col gap-3">
        {!unlocked ? (
          <LockedVaultNote purpose="include its passwords and keys" />
        ) : (
          <>
            <SummaryList summary={summarizeBackup({ hosts, snippets, settings, vault: pageVault().exportContents() })} />
            <Field label="Backup password" htmlFor={ids[0]} hint={"At least " + MIN_BACKUP_PASSWORD + " characters. Needed to restore; it can’t be recovered"} error={checks.password}>
              <SecretInput revealLabel="backup password" id={ids[0]} aria-label="Backup password" autoFocus value={password} onChange={(e) => setPassword(e.target.value)} />
            </Field>
            <Field label="Repeat password" htmlFor={ids[1]} error={checks.repeat}>
              <SecretInput
                revealLabel="repeated password"
                id={ids[1]}
                aria-label="Repeat password"
                value={repeat}
                onChange={(e) => setRepeat(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === "Enter" && checks.valid) {
                    e.preventDefault();
                    void save();
                  }
                }}
              />
            </Field>
          </>
        )}
        <ResultText result={result} />
      </div>
    </Dialog>
  );
}
