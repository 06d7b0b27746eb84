// The History tab of the session tools panel: the session's commands newest first, with
// import, export and clearing, and each command run again or saved as a snippet.
import { BookmarkPlus, Download, Trash2, Upload } from "lucide-react";
import { Button, EmptyState, IconButton } from "../../kit/ui";
import { dialogs } from "../../shell/store/dialogs";
import { useTerminalStore } from "../../terminal/store";
import { runFromPanel } from "../../terminal/store/panelActions";
import type { Session } from "../../terminal/model/records";
import { sessionLabel } from "../../shell/model/layout/sessionInfo";
import { saveTextFile } from "../../hosts/import/store/files";
import { historyFileName, historyFileText } from "../model/historyImport";
import { useToolsPanel } from "../store/toolsPanel";
import { ToolRow } from "./ToolRow";

export const SNIPPET_NAME_CHARS = 24;

function openImport(sessionId: string): void {
  useTerminalStore.getState().setHistoryImportModalOpen(true, sessionId);
}

async function exportHistory(session: Session): Promise<void> {
  const host = useTerminalStore.getState().savedHosts.find((h) => h.id === session.hostId);
  try {
    await saveTextFile("Export history", historyFileName(sessionLabel(session, host?.name)), historyFileText(session.history ?? []), "text/plain");
  } catch (e) {
    void dialogs.alert({ title: "Export failed", message: e instanceof Error ? e.message : String(e), type: "error" });
  }
}

async function clearHistory(sessionId: string): Promise<void> {
  const ok = await dialogs.confirm({ title: "Clear history?", message: "The command history for this session will be deleted.", confirmText: "Clear", isDestructive: true });
  if (ok) useTerminalStore.getState().clearSessionHistory(sessionId);
}

export function HistoryTab({ session, search }: { session: Session; search: string }) {
  const history = session.history ?? [];
  if (history.length === 0)
    return (
      <EmptyState
        title="No history yet"
        description="Commands you run in this session appear here."
        action={
          <Button size="sm" icon={<Upload />} onClick={() => openImport(session.id)}>
            Import shell history
          </Button>
        }
      />
    );
  const q = search.toLowerCase();
  const shown = [...history].reverse().filter((c) => c.toLowerCase().includes(q));
  return (
    <div className="flex min-h-0 flex-1 flex-col gap-1 overflow-y-auto px-2 pb-2">
      <div className="flex items-center gap-1">
        <p className="flex-1 text-xs text-muted">{history.length + (history.length === 1 ? " command" : " commands")}</p>
        <Button size="sm" variant="ghost" icon={<Upload />} title="Import shell history (.bash_history, .zsh_history)" onClick={() => openImport(session.id)}>
          Import
        </Button>
        <Button size="sm" variant="ghost" icon={<Download />} title="Export history to a file" onClick={() => void exportHistory(session)}>
          Export
        </Button>
        <Button size="sm" variant="ghost" icon={<Trash2 />} onClick={() => void clearHistory(session.id)}>
          Clear history
        </Button>
      </div>
      {shown.length === 0 ? (
        <EmptyState title="No matches" description="Try a different search." />
      ) : (
        <ul aria-label="Command history" className="flex flex-col">
          {shown.map((c, i) => (
            <ToolRow
              key={i + "\n" + c}
              title={c.split("\n")[0]}
              tooltip={c}
              command={c}
              runLabel="Run"
              onRun={() => runFromPanel(session.id, c)}
              actions={
                <IconButton
                  size="sm"
                  label="Save as snippet"
                  icon={<BookmarkPlus />}
                  onClick={() => useToolsPanel.getState().openSaveForm(session.id, { name: c.slice(0, SNIPPET_NAME_CHARS), command: c })}
                />
              }
            />
          ))}
        </ul>
      )}
    </div>
  );
}
