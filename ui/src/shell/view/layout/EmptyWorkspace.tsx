// The panel of a workspace without sessions: what to do next.
import { Button } from "../../../kit/ui";
import { useTerminalStore } from "../../../terminal/store";
import type { Workspace } from "../../model/workspaces";
import { optionalAction } from "../../store/storeAccess";

export function EmptyWorkspace({ workspace }: { workspace: Workspace }) {
  const hasHosts = useTerminalStore((s) => s.savedHosts.length > 0);
  const openLocal = useTerminalStore((s) => s.openLocalTerminal);
  const openFolder = optionalAction<(path?: string, shell?: string, workspaceId?: string) => Promise<unknown>>("createLocalFolderSession");
  return (
    <div className="absolute inset-0 flex flex-col items-center justify-center gap-3 p-6 text-center">
      <h2 className="text-lg font-semibold">{workspace.name}</h2>
      <p className="max-w-md text-sm text-muted">
        {hasHosts ? "Connect to a host, or drag one from the sidebar onto this area." : "Add an SSH host, or open a local shell in a project folder."}
      </p>
      <div className="flex gap-2">
        {openFolder && (
          <Button variant="secondary" onClick={() => void openFolder(undefined, undefined, workspace.id)}>
            Open local folder
          </Button>
        )}
        <Button variant="secondary" onClick={() => void openLocal()}>
          Open a local terminal
        </Button>
        {hasHosts ? (
          <Button variant="primary" onClick={() => useTerminalStore.getState().setCommandPaletteOpen(true)}>
            Connect to host
          </Button>
        ) : (
          <Button variant="primary" onClick={() => useTerminalStore.getState().setHostManagerOpen(true)}>
            Add host
          </Button>
        )}
      </div>
    </div>
  );
}
