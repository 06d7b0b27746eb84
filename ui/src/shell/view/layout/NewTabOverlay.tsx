// Covers the panel area of a tabs workspace while a sidebar item is dragged: dropping it here
// opens it as the last tab.
import { useEffect, useState, type DragEvent } from "react";
import { useTerminalStore } from "../../../terminal/store";
import { cn } from "../../../kit/ui";
import { isSidebarItemDrag, reallyLeft } from "../../model/layout/dnd";
import { dropSidebarItem, resetSidebarDragOnRelease } from "../../../hosts/view/sidebar/sidebarActions";

export function NewTabOverlay({ workspaceId }: { workspaceId: string }) {
  const on = useTerminalStore((s) => !!(s.draggedHost || s.draggedProject || s.draggedBackgroundSessionId));
  const [hot, setHot] = useState(false);
  useEffect(() => {
    if (!on) {
      setHot(false);
      return;
    }
    return resetSidebarDragOnRelease();
  }, [on]);
  if (!on) return null;
  const over = (e: DragEvent) => {
    if (!isSidebarItemDrag(e)) return;
    e.preventDefault();
    e.stopPropagation();
    e.dataTransfer.dropEffect = "copy";
    setHot(true);
  };
  return (
    <div
      data-new-tab-overlay=""
      role="region"
      aria-label="Open in a new tab"
      className="absolute inset-2 z-20 flex items-center justify-center"
      onDragEnter={over}
      onDragOver={over}
      onDragLeave={(e) => {
        if (reallyLeft(e)) setHot(false);
      }}
      onDrop={(e) => {
        if (!isSidebarItemDrag(e)) return;
        e.preventDefault();
        e.stopPropagation();
        // Past the end, whatever the list holds once the session is open.
        void dropSidebarItem(e, workspaceId, Number.MAX_SAFE_INTEGER);
      }}
    >
      <div
        className={cn(
          "pointer-events-none flex h-full w-full flex-col items-center justify-center gap-1 rounded-lg border-2 border-dashed border-line-strong bg-surface/80 text-center",
          hot && "border-accent bg-selected",
        )}
      >
        <div className="text-sm font-medium">Open in a new tab</div>
        <div className="text-xs text-muted">{hot ? "Release to open" : "Or drop it on the tab strip to place it"}</div>
      </div>
    </div>
  );
}
