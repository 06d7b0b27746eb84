// Shown above a zoomed pane: which panes are hidden, a way to zoom another, and "Show all".
import { Bell } from "lucide-react";
import { Button } from "../../../kit/ui";
import { useTerminalStore } from "../../../terminal/store";
import type { Workspace } from "../../model/workspaces";
import { useShortcutLabel } from "../../store/shortcuts";
import { usePaneIndicators } from "../../store/indicators";
import { clearZoom, toggleZoom } from "../../store/paneActions";
import { sessionLabel, type SessionLike } from "../../model/layout/sessionInfo";

export function ZoomBar({ workspace, zoomed, group }: { workspace: Workspace; zoomed: string; group: string[] }) {
  const sessions = useTerminalStore((s) => s.sessions);
  const indicators = usePaneIndicators();
  const hidden = group.filter((id) => id !== zoomed && id in sessions);
  const keys = useShortcutLabel("zoom-pane");
  return (
    <div role="status" className="flex shrink-0 items-center gap-2 border-b border-line bg-surface px-3 py-1 text-xs">
      <span className="font-medium">Zoomed</span>
      <span className="text-muted">{hidden.length + (hidden.length === 1 ? " other pane hidden" : " other panes hidden")}</span>
      {hidden.map((id) => {
        const label = sessionLabel(sessions[id] as SessionLike);
        return (
          <Button key={id} size="sm" variant="ghost" title={"Zoom " + label + " instead"} onClick={() => toggleZoom(id)}>
            {label}
            {indicators.activity[id] && <span role="img" aria-label="New output" className="ml-1 inline-block size-1.5 rounded-full bg-accent" />}
            {indicators.bell[id] && (
              <span role="img" aria-label="Bell" className="ml-1 text-warning">
                <Bell className="size-3" />
              </span>
            )}
          </Button>
        );
      })}
      <span className="flex-1" />
      <Button size="sm" variant="secondary" onClick={() => clearZoom(workspace.id)}>
        {keys ? "Show all (" + keys + ")" : "Show all"}
      </Button>
    </div>
  );
}
