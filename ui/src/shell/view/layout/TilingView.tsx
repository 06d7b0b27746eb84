// The tiling grid: panes in rows and columns, dividers between them, zoom, and pane dragging.
import { useEffect, useRef, useState, type DragEvent } from "react";
import { useTerminalStore } from "../../../terminal/store";
import type { Workspace } from "../../model/workspaces";
import { recheckVisibility } from "../../../terminal/widget/registry";
import { Divider } from "./Divider";
import { PaneFrame } from "./PaneFrame";
import { EmptyWorkspace } from "./EmptyWorkspace";
import { ZoomBar } from "./ZoomBar";
import { DIVIDER_HIT_OFFSET_PX } from "../../model/layout/constants";
import { DRAG_TYPES, carries, paneSnapResult, reallyLeft, type SnapTarget } from "../../model/layout/dnd";
import { effectiveZoom } from "../../store/paneActions";
import { shownName, type SessionLike } from "../../model/layout/sessionInfo";
import { dragDivider, dragMinimum, emptyCellOf, gridDimensions, normaliseSizes, nudgeDivider, tilingCell } from "../../model/layout/tiling";
import { cn } from "../../../kit/ui";

type Track = "cols" | "rows";

const SNAP_TARGETS: { value: SnapTarget; label: string }[] = [
  { value: "split-left", label: "Left" },
  { value: "split-right", label: "Right" },
  { value: "split-top", label: "Top" },
  { value: "split-bottom", label: "Bottom" },
  { value: "grid-2x2", label: "2×2 grid" },
];

function offsets(sizes: number[]): number[] {
  const out: number[] = [];
  let run = 0;
  for (let i = 0; i < sizes.length - 1; i++) {
    run += sizes[i];
    out.push(run);
  }
  return out;
}

export function TilingView({ workspace }: { workspace: Workspace }) {
  const sessions = useTerminalStore((s) => s.sessions);
  const activeSessionId = useTerminalStore((s) => s.activeSessionId);
  const store = useTerminalStore.getState;
  const area = useRef<HTMLDivElement>(null);
  const [live, setLive] = useState<{ cols?: number[]; rows?: number[] } | null>(null);
  const [dragged, setDragged] = useState<string | null>(null);
  const [draggedShown, setDraggedShown] = useState(false);
  const [swapOver, setSwapOver] = useState<string | null>(null);
  const [snapOver, setSnapOver] = useState<SnapTarget | null>(null);

  const panes = workspace.sessionIds.filter((id) => id in sessions);
  const n = panes.length;
  const zoomed = effectiveZoom(workspace);
  const { cols, rows } = gridDimensions(workspace.tilingLayout, n);
  const sizes = {
    cols: normaliseSizes(live?.cols ?? workspace.tilingSizes?.cols, cols),
    rows: normaliseSizes(live?.rows ?? workspace.tilingSizes?.rows, rows),
  };
  const empty = emptyCellOf(workspace.tilingLayout, n, workspace.gridEmptyCell);
  const active = activeSessionId && panes.includes(activeSessionId) ? activeSessionId : panes[0];

  // A zoom ends when another pane of the zoomed group becomes active.
  useEffect(() => {
    if (zoomed && activeSessionId && activeSessionId !== zoomed && panes.includes(activeSessionId))
      store().setZoomedSession(workspace.id, null);
  }, [activeSessionId, zoomed]); // eslint-disable-line react-hooks/exhaustive-deps

  const shownKey = panes.map((id) => (!zoomed || id === zoomed ? id : "")).join(",");
  useEffect(() => {
    const t = setTimeout(() => panes.forEach((id) => recheckVisibility(id)), 0);
    return () => clearTimeout(t);
  }, [shownKey]); // eslint-disable-line react-hooks/exhaustive-deps

  if (n === 0) return <EmptyWorkspace workspace={workspace} />;

  const drag = (track: Track, index: number) => (fraction: number, px: number) => {
    const current = sizes[track];
    setLive((l) => ({ ...l, [track]: dragDivider(current, index, fraction, dragMinimum(px, track === "cols" ? "row" : "column")) }));
  };
  const commit = () => {
    if (live) store().setTilingSizes(workspace.id, live);
    setLive(null);
  };
  const even = (track: Track) => store().setTilingSizes(workspace.id, { [track]: normaliseSizes(null, track === "cols" ? cols : rows) });
  const nudge = (track: Track, index: number) => (delta: -1 | 1) =>
    store().setTilingSizes(workspace.id, { [track]: nudgeDivider(sizes[track], index, delta * 0.05) });

  const endDrag = () => {
    setDragged(null);
    setDraggedShown(false);
    setSwapOver(null);
    setSnapOver(null);
  };

  const paneDragOver = (id: string) => (e: DragEvent) => {
    if (!dragged || !carries(e, DRAG_TYPES.sessionId) || id === dragged) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = "move";
    setSwapOver(id);
  };

  const labelOf = (id: string) => shownName(sessions[id] as SessionLike);

  return (
    <div className="absolute inset-0 flex flex-col">
      {zoomed && <ZoomBar workspace={workspace} zoomed={zoomed} group={panes} />}
      <div
        ref={area}
        className="relative grid min-h-0 flex-1 gap-1 p-1"
        style={
          zoomed
            ? { gridTemplateColumns: "minmax(0, 1fr)", gridTemplateRows: "minmax(0, 1fr)" }
            : {
                gridTemplateColumns: sizes.cols.map((f) => "minmax(0, " + f + "fr)").join(" "),
                gridTemplateRows: sizes.rows.map((f) => "minmax(0, " + f + "fr)").join(" "),
              }
        }
      >
        {panes.map((id, i) => {
          const cell = tilingCell(i, cols, empty);
          const visible = !zoomed || id === zoomed;
          return (
            <PaneFrame
              key={id}
              sessionId={id}
              visible={visible}
              focused={id === active}
              zoomable={n > 1}
              zoomed={id === zoomed}
              draggable
              style={zoomed ? { gridRow: 1, gridColumn: 1 } : { gridRow: cell.row + 1, gridColumn: cell.col + 1 }}
              className={cn(dragged === id && draggedShown && "opacity-40")}
              onDragStartHeader={(e) => {
                e.dataTransfer.effectAllowed = "move";
                e.dataTransfer.setData(DRAG_TYPES.sessionId, id);
                setDragged(id);
                setTimeout(() => setDraggedShown(true), 0);
              }}
              onDragEndHeader={endDrag}
              paneProps={{
                onDragOver: paneDragOver(id),
                onDragEnter: paneDragOver(id),
                onDragLeave: (e) => {
                  if (reallyLeft(e)) setSwapOver((s) => (s === id ? null : s));
                },
                onDrop: (e) => {
                  if (!dragged || !carries(e, DRAG_TYPES.sessionId) || id === dragged) return;
                  e.preventDefault();
                  e.stopPropagation();
                  store().swapWorkspaceSessions(workspace.id, dragged, id);
                  endDrag();
                },
              }}
              overlay={
                swapOver === id ? (
                  <div className="pointer-events-none absolute inset-0 z-30 flex items-center justify-center rounded-md border-2 border-dashed border-accent bg-scrim text-sm">
                    {"Swap with " + labelOf(id)}
                  </div>
                ) : null
              }
            />
          );
        })}
        {!zoomed &&
          n >= 2 &&
          (["cols", "rows"] as const).flatMap((track) =>
            offsets(sizes[track]).map((at, i) => {
              const vertical = track === "cols";
              return (
                <Divider
                  key={track + i}
                  orientation={vertical ? "vertical" : "horizontal"}
                  label={(vertical ? "Resize columns " : "Resize rows ") + (i + 1) + " and " + (i + 2)}
                  valueNow={at * 100}
                  area={area}
                  style={
                    vertical
                      ? { left: "calc(" + at * 100 + "% - " + DIVIDER_HIT_OFFSET_PX + "px)", top: 0, bottom: 0 }
                      : { top: "calc(" + at * 100 + "% - " + DIVIDER_HIT_OFFSET_PX + "px)", left: 0, right: 0 }
                  }
                  onDrag={drag(track, i)}
                  onDragEnd={commit}
                  onEven={() => even(track)}
                  onNudge={nudge(track, i)}
                />
              );
            }),
          )}
      </div>
      {dragged && draggedShown && (
        <div className="flex shrink-0 items-center gap-2 border-t border-line bg-surface px-3 py-2 text-xs" role="group" aria-label="Move pane to">
          <span className="text-muted">Move pane to</span>
          {SNAP_TARGETS.map((t) => (
            <div
              key={t.value}
              data-snap-position={t.value}
              className={cn("rounded-md border border-dashed px-3 py-1", snapOver === t.value ? "border-accent bg-selected" : "border-line-strong")}
              onDragOver={(e) => {
                if (!carries(e, DRAG_TYPES.sessionId)) return;
                e.preventDefault();
                e.dataTransfer.dropEffect = "move";
                setSnapOver(t.value);
              }}
              onDragLeave={(e) => {
                if (reallyLeft(e)) setSnapOver(null);
              }}
              onDrop={(e) => {
                if (!carries(e, DRAG_TYPES.sessionId)) return;
                e.preventDefault();
                const r = paneSnapResult(workspace.sessionIds, dragged, t.value);
                store().updateTilingLayout(workspace.id, r.layout);
                store().updateWorkspace(workspace.id, (w) => ({ ...w, sessionIds: r.order }));
                endDrag();
              }}
            >
              {t.label}
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

