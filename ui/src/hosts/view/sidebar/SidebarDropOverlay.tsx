// Covers the workspace while a sidebar item is dragged: zones by the number of live panes
// decide where the new or returning pane goes.
import { useEffect, useRef, useState, type DragEvent } from "react";
import { useTerminalStore } from "../../../terminal/store";
import { isSidebarItemDrag } from "../../../shell/model/layout/dnd";
import type { DropZone } from "../../../shell/model/layout/dropZone";
import { shownWorkspace } from "../../../shell/model/layout/shownWorkspace";
import { formatHostAddress } from "../../model/hostAddress";
import { findProject, projectName, sanitiseProjects } from "../../../shell/model/projects";
import { backgroundSessions } from "../../../terminal/model/background";
import { cn } from "../../../kit/ui";
import { draggedItem, placeDragged, resetSidebarDragOnRelease } from "./sidebarActions";
import { zonesFor, type ZoneInfo } from "./sidebarModel";

function useDraggedTitle(): { title: string; detail: string } | null {
  const host = useTerminalStore((s) => s.draggedHost);
  const path = useTerminalStore((s) => s.draggedProject);
  const sessionId = useTerminalStore((s) => s.draggedBackgroundSessionId);
  const s = useTerminalStore.getState();
  if (sessionId) {
    const b = backgroundSessions(s.sessions, s.workspaces, s.savedHosts).find((x) => x.id === sessionId);
    return b ? { title: b.label, detail: b.address } : null;
  }
  if (path) {
    const p = findProject(sanitiseProjects(s.localProjects), path);
    return { title: p ? projectName(p) : path, detail: path };
  }
  return host ? { title: host.name ?? "", detail: formatHostAddress(host) } : null;
}

export function SidebarDropOverlay() {
  const dragged = useDraggedTitle();
  const workspaces = useTerminalStore((s) => s.workspaces);
  const activeWorkspaceId = useTerminalStore((s) => s.activeWorkspaceId);
  const sessions = useTerminalStore((s) => s.sessions);
  const [hovered, setHovered] = useState<DropZone | null>(null);
  const last = useRef<DropZone | null>(null);
  const on = !!dragged;
  useEffect(() => {
    if (!on) {
      setHovered(null);
      last.current = null;
      return;
    }
    return resetSidebarDragOnRelease();
  }, [on]);
  const w = shownWorkspace(workspaces, activeWorkspaceId);
  if (!dragged || w.layoutMode === "tabs") return null;
  const panes = w.sessionIds.filter((id) => id in sessions).length;
  const zones = zonesFor(panes);

  const over = (zone: DropZone) => (e: DragEvent) => {
    if (!isSidebarItemDrag(e)) return;
    e.preventDefault();
    e.stopPropagation();
    e.dataTransfer.dropEffect = "copy";
    last.current = zone;
    if (hovered !== zone) setHovered(zone);
  };
  const drop = (zone: DropZone | null) => (e: DragEvent) => {
    if (!isSidebarItemDrag(e)) return;
    e.preventDefault();
    e.stopPropagation();
    const item = draggedItem(e.dataTransfer);
    if (item) void placeDragged(item, zone ?? last.current ?? "center", w.id);
  };

  const zoneBox = (z: ZoneInfo, className?: string) => (
    <div
      key={z.zone}
      data-drop-zone={z.zone}
      role="region"
      aria-label={z.label}
      onDragEnter={over(z.zone)}
      onDragOver={over(z.zone)}
      onDrop={drop(z.zone)}
      className={cn(
        "flex flex-col items-center justify-center gap-1 rounded-lg border-2 border-dashed border-line-strong bg-surface/80 p-2 text-center",
        hovered === z.zone && "border-accent bg-selected",
        className,
      )}
    >
      <span className="text-sm font-medium">{z.label}</span>
      <span className="text-xs text-muted">{hovered === z.zone ? (z.zone === "center" ? "Release to open" : "Release to open here") : z.hint}</span>
    </div>
  );

  const centerOnly = zones.length === 1;
  return (
    <div
      data-sidebar-drop-overlay=""
      className="absolute inset-0 z-[900] flex flex-col gap-2 bg-scrim p-3"
      onDragOver={(e) => {
        if (!isSidebarItemDrag(e)) return;
        e.preventDefault();
        e.dataTransfer.dropEffect = "copy";
      }}
      onDrop={drop(null)}
    >
      <div className="flex items-center justify-between text-sm">
        <span>
          <span className="font-medium">{dragged.title}</span> <span className="font-mono text-muted">{dragged.detail}</span>
        </span>
        <span className="text-xs text-muted">Esc to cancel</span>
      </div>
      {centerOnly ? (
        zoneBox(zones[0], "flex-1")
      ) : (
        <>
          {panes === 1 ? (
            <div className="grid min-h-0 flex-1 grid-cols-2 gap-2" style={{ gridTemplateRows: "1fr 2fr 1fr" }}>
              {zoneBox(zones[0], "col-span-2")}
              {zoneBox(zones[1])}
              {zoneBox(zones[2])}
              {zoneBox(zones[3], "col-span-2")}
            </div>
          ) : (
            <div className="grid min-h-0 flex-1 grid-cols-2 grid-rows-2 gap-2">{zones.map((z) => zoneBox(z))}</div>
          )}
          <div
            data-drop-zone="center"
            role="region"
            aria-label="Add to the current layout"
            onDragEnter={over("center")}
            onDragOver={over("center")}
            onDrop={drop("center")}
            className={cn("rounded-lg border-2 border-dashed border-line-strong bg-surface/80 p-2 text-center text-sm", hovered === "center" && "border-accent bg-selected")}
          >
            {hovered === "center" ? "Release to add to the current layout" : "Add to the current layout"}
          </div>
        </>
      )}
    </div>
  );
}
