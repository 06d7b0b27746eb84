// Free-floating windows: each session a window in the main area that the user moves,
// resizes, stacks, minimises and maximises.
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { Bot } from "lucide-react";
import { StatusDot } from "../../../kit/ui";
import { focusTerminalWhenShown } from "../../../terminal/widget/registry";
import { useTerminalStore } from "../../../terminal/store";
import type { Workspace } from "../../model/workspaces";
import { EmptyWorkspace } from "./EmptyWorkspace";
import { PaneFrame } from "./PaneFrame";
import { clampToArea, newWindowPosition, resizeProposal, snap, type Area, type WindowPosition } from "../../model/layout/floating";
import { shownName, type SessionLike } from "../../model/layout/sessionInfo";

const NO_DRAG = "button, a, input, select, textarea, [data-no-window-drag]";

function geometry(s: SessionLike | undefined): WindowPosition {
  return (s?.windowPosition as WindowPosition | undefined) ?? newWindowPosition(0, [], false);
}

function minimisedStatus(s: SessionLike): { tone: "success" | "danger" | "warning"; label: string; live: boolean } {
  if (s.status === "connected")
    return s.isProcessing === true || s.activeAgent ? { tone: "success", label: "Running", live: true } : { tone: "success", label: "Connected", live: false };
  if (s.status === "disconnected") return { tone: "danger", label: "Disconnected", live: false };
  return { tone: "warning", label: s.status === "reconnecting" ? "Reconnecting" : "Connecting", live: false };
}

interface Gesture {
  id: string;
  kind: "move" | "resize";
  pointer: number;
  start: WindowPosition;
  x0: number;
  y0: number;
  el: Element;
  frame: number | null;
  pending: Partial<WindowPosition> | null;
  cursor: string;
  stop: () => void;
}

export function FloatingView({ workspace }: { workspace: Workspace }) {
  const sessions = useTerminalStore((s) => s.sessions) as Record<string, SessionLike>;
  const activeSessionId = useTerminalStore((s) => s.activeSessionId);
  const store = useTerminalStore.getState;
  const areaRef = useRef<HTMLDivElement>(null);
  const [area, setArea] = useState<Area | null>(null);
  const gesture = useRef<Gesture | null>(null);

  const ids = workspace.sessionIds.filter((id) => id in sessions);
  const shown = ids.filter((id) => !geometry(sessions[id]).isMinimized);
  const minimised = ids.filter((id) => geometry(sessions[id]).isMinimized);

  useEffect(() => {
    const el = areaRef.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(() => {
      const r = el.getBoundingClientRect();
      setArea({ width: r.width, height: r.height });
    });
    ro.observe(el);
    return () => ro.disconnect();
  }, [ids.length === 0]); // eslint-disable-line react-hooks/exhaustive-deps

  // Windows that lie partly outside the area are moved back in (their size is kept).
  useEffect(() => {
    if (!area || area.width <= 0 || area.height <= 0) return;
    for (const id of shown) {
      const g = geometry(sessions[id]);
      if (g.isMaximized || gesture.current?.id === id) continue;
      const c = clampToArea(g, area);
      if (c.x !== g.x || c.y !== g.y) store().updateWindowPosition(id, { x: c.x, y: c.y });
    }
  });

  useEffect(() => () => gesture.current?.stop(), []);

  if (ids.length === 0) return <EmptyWorkspace workspace={workspace} />;

  const begin = (id: string, kind: "move" | "resize", e: ReactPointerEvent) => {
    if (e.button !== 0) return;
    const g = geometry(sessions[id]);
    if (g.isMaximized) return;
    gesture.current?.stop();
    store().bringToFront?.(id);
    store().setActiveSession(id);
    const el = e.currentTarget as Element;
    el.setPointerCapture?.(e.pointerId);
    const flush = (cur: Gesture) => {
      if (cur.pending) store().updateWindowPosition(cur.id, cur.pending);
      cur.pending = null;
    };
    const onMove = (ev: PointerEvent) => {
      const cur = gesture.current;
      if (!cur || ev.pointerId !== cur.pointer) return;
      if (ev.buttons === 0) return cur.stop();
      const dx = ev.clientX - cur.x0;
      const dy = ev.clientY - cur.y0;
      const known = area && area.width > 0 && area.height > 0 ? area : null;
      if (cur.kind === "move") {
        const sessionsNow = store().sessions as Record<string, SessionLike>;
        const others = workspace.sessionIds
          .filter((o) => o !== cur.id && sessionsNow[o] && !geometry(sessionsNow[o]).isMinimized)
          .map((o) => geometry(sessionsNow[o]));
        let p = { x: Math.max(0, cur.start.x + dx), y: Math.max(0, cur.start.y + dy) };
        if (store().snapToGrid) p = snap({ ...p, width: cur.start.width, height: cur.start.height, area: known, others });
        if (known) p = clampToArea({ ...p, width: cur.start.width, height: cur.start.height }, known);
        cur.pending = { x: p.x, y: p.y };
      } else {
        cur.pending = resizeProposal(cur.start, dx, dy, known);
      }
      if (cur.frame === null)
        cur.frame = requestAnimationFrame(() => {
          cur.frame = null;
          flush(cur);
        });
    };
    const onEnd = (ev: PointerEvent) => {
      if (gesture.current && ev.pointerId === gesture.current.pointer) gesture.current.stop();
    };
    const onBlur = () => gesture.current?.stop();
    const cur: Gesture = {
      id,
      kind,
      pointer: e.pointerId,
      start: g,
      x0: e.clientX,
      y0: e.clientY,
      el,
      frame: null,
      pending: null,
      cursor: document.body.style.cursor,
      stop: () => {
        window.removeEventListener("pointermove", onMove);
        window.removeEventListener("pointerup", onEnd);
        window.removeEventListener("pointercancel", onEnd);
        window.removeEventListener("blur", onBlur);
        el.removeEventListener("lostpointercapture", onBlur);
        if (el.hasPointerCapture?.(cur.pointer)) el.releasePointerCapture(cur.pointer);
        if (cur.frame !== null) cancelAnimationFrame(cur.frame);
        cur.frame = null;
        flush(cur);
        document.body.style.cursor = cur.cursor;
        if (gesture.current === cur) gesture.current = null;
      },
    };
    gesture.current = cur;
    document.body.style.cursor = kind === "move" ? "grabbing" : "se-resize";
    window.addEventListener("pointermove", onMove);
    window.addEventListener("pointerup", onEnd);
    window.addEventListener("pointercancel", onEnd);
    window.addEventListener("blur", onBlur);
    el.addEventListener("lostpointercapture", onBlur);
  };

  return (
    <div className="absolute inset-0 flex flex-col">
      <div ref={areaRef} className="relative min-h-0 flex-1 overflow-hidden">
        {shown.map((id) => {
          const g = geometry(sessions[id]);
          return (
            <PaneFrame
              key={id}
              sessionId={id}
              visible
              focused={id === activeSessionId}
              zoomable={false}
              zoomed={false}
              windowControls
              className={g.isMaximized ? "absolute inset-0 rounded-none" : "absolute shadow-xl"}
              style={g.isMaximized ? { zIndex: g.zIndex } : { left: g.x, top: g.y, width: g.width, height: g.height, zIndex: g.zIndex }}
              onPointerDownHeader={(e) => {
                if ((e.target as HTMLElement).closest(NO_DRAG)) return;
                begin(id, "move", e);
              }}
              paneProps={{
                onPointerDown: () => {
                  store().bringToFront?.(id);
                  if (store().activeSessionId !== id) store().setActiveSession(id);
                },
              }}
              overlay={
                g.isMaximized ? null : (
                  <div
                    title="Resize"
                    aria-hidden="true"
                    className="absolute right-0 bottom-0 z-10 flex size-4 cursor-se-resize items-end justify-end gap-px p-0.5 text-subtle"
                    onPointerDown={(e) => {
                      e.stopPropagation();
                      begin(id, "resize", e);
                    }}
                  >
                    <span className="size-0.5 rounded-full bg-current" />
                    <span className="size-0.5 rounded-full bg-current" />
                    <span className="size-0.5 rounded-full bg-current" />
                  </div>
                )
              }
            />
          );
        })}
      </div>
      {minimised.length > 0 && (
        <div role="toolbar" aria-label="Minimized windows" className="flex shrink-0 items-center gap-2 overflow-x-auto border-t border-line bg-surface px-3 py-1 text-xs">
          <span className="text-muted">Minimized</span>
          {minimised.map((id) => {
            const s = sessions[id];
            const st = minimisedStatus(s);
            const name = shownName(s);
            return (
              <button
                key={id}
                type="button"
                title={"Restore " + name + " · " + st.label}
                className="flex items-center gap-1.5 rounded-md border border-line px-2 py-1 hover:bg-hover"
                onClick={() => {
                  store().toggleMinimizeWindow(id);
                  store().setActiveSession(id);
                  focusTerminalWhenShown(id);
                }}
              >
                <StatusDot tone={st.tone} live={st.live} />
                {name}
                {s.activeAgent ? (
                  <span role="img" aria-label="Agent running">
                    <Bot className="size-3" />
                  </span>
                ) : null}
              </button>
            );
          })}
        </div>
      )}
    </div>
  );
}
