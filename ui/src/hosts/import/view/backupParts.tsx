// What both backup windows show: the summary of a backup, and the note of a locked vault with
// its way to the unlock dialog.
import { Button } from "../../../kit/ui";
import { countOf, type BackupSummary } from "../../../state/model/backupPlan";
import { useTerminalStore } from "../../../terminal/store";

export function summaryLines(s: BackupSummary, withVault: boolean): string[] {
  const lines = [countOf(s.hosts, "host") + (s.groups > 0 ? " in " + countOf(s.groups, "group") : ""), countOf(s.snippets, "snippet")];
  if (s.settings) lines.push("Settings");
  if (withVault) lines.push("Vault: " + countOf(s.hostCredentials, "host credential") + ", " + countOf(s.vaultItems, "vault item") + ", " + countOf(s.apiKeys, "API key"));
  return lines;
}

export function SummaryList({ summary, withVault = true }: { summary: BackupSummary; withVault?: boolean }) {
  return (
    <ul className="list-disc pl-5 text-sm" data-backup-summary="">
      {summaryLines(summary, withVault).map((line) => (
        <li key={line}>{line}</li>
      ))}
    </ul>
  );
}

export function LockedVaultNote({ purpose }: { purpose: string }) {
  return (
    <div className="flex items-center gap-2">
      <p className="text-sm text-warning">{"The vault is locked. Unlock it to " + purpose + "."}</p>
      <Button size="sm" onClick={() => useTerminalStore.getState().setVaultModalOpen(true, "unlock")}>
        Unlock
      </Button>
    </div>
  );
}
