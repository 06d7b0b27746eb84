// The Files panel as a terminal pane shows it, and the header button that opens it.
import { FolderOpen } from "lucide-react";
import { IconButton } from "../../../kit/ui";
import { useTerminalStore } from "../../../terminal/store";
import type { Session } from "../../../terminal/model/records";
import { typedPathFor, typeFromPanel } from "../../../terminal/store/panelActions";
import { useFilesPanels } from "../store/targets";
import { FilesPanel } from "./FilesPanel";

// Telnet and serial sessions have no files to browse.
export function hasFiles(session: { protocol?: unknown } | undefined): boolean {
  return !!session && !session.protocol;
}

export function FilesButton({ sessionId }: { sessionId: string }) {
  const session = useTerminalStore((s) => s.sessions[sessionId]);
  const shown = useFilesPanels((s) => !!s.open[sessionId]);
  if (!hasFiles(session)) return null;
  return (
    <IconButton size="sm" label="Files" active={shown} icon={<FolderOpen />} onClick={() => useFilesPanels.getState().toggle(sessionId)} />
  );
}

export function PaneFilesPanel({ sessionId }: { sessionId: string }) {
  const session = useTerminalStore((s) => s.sessions[sessionId]) as Session | undefined;
  const open = useFilesPanels((s) => s.open[sessionId]);
  if (!open || !session || !hasFiles(session)) return null;
  return (
    <FilesPanel
      key={sessionId + "\n" + (open.startPath ?? "")}
      session={session}
      startPath={open.startPath}
      onClose={() => useFilesPanels.getState().close(sessionId)}
      insertPath={(path) => void typeFromPanel(sessionId, typedPathFor(sessionId, path) + " ")}
    />
  );
}
