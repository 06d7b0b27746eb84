// A pane divider: drag with the primary button, double-click to even out, arrows to nudge.
import { useRef, type CSSProperties, type KeyboardEvent, type PointerEvent, type RefObject } from "react";
import { cn } from "../../../kit/ui";

export interface DividerProps {
  // "vertical": a boundary between columns (moves left and right).
  orientation: "vertical" | "horizontal";
  label: string;
  valueNow: number;
  area: RefObject<HTMLElement | null>;
  style: CSSProperties;
  onDrag: (fraction: number, lengthPx: number) => void;
  onDragEnd: () => void;
  onEven: () => void;
  onNudge: (delta: -1 | 1) => void;
}

export function Divider({ orientation, label, valueNow, area, style, onDrag, onDragEnd, onEven, onNudge }: DividerProps) {
  const dragging = useRef<{ pointer: number; cursor: string } | null>(null);
  const vertical = orientation === "vertical";

  const report = (e: PointerEvent) => {
    const el = area.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    const length = vertical ? r.width : r.height;
    if (length < 1) return;
    onDrag(vertical ? (e.clientX - r.left) / r.width : (e.clientY - r.top) / r.height, length);
  };
  const end = (e: PointerEvent<HTMLDivElement>) => {
    if (!dragging.current || dragging.current.pointer !== e.pointerId) return;
    document.body.style.cursor = dragging.current.cursor;
    dragging.current = null;
    if (e.currentTarget.hasPointerCapture(e.pointerId)) e.currentTarget.releasePointerCapture(e.pointerId);
    onDragEnd();
  };
  const onKeyDown = (e: KeyboardEvent) => {
    const minus = vertical ? "ArrowLeft" : "ArrowUp";
    const plus = vertical ? "ArrowRight" : "ArrowDown";
    if (e.key !== minus && e.key !== plus) return;
    e.preventDefault();
    e.stopPropagation();
    onNudge(e.key === plus ? 1 : -1);
  };

  return (
    <div
      role="separator"
      aria-orientation={orientation}
      aria-label={label}
      aria-valuenow={Math.round(valueNow)}
      aria-valuemin={0}
      aria-valuemax={100}
      tabIndex={0}
      title="Drag to resize, double-click to even out"
      data-pane-divider=""
      data-no-window-drag=""
      className={cn(
        "group absolute z-20 flex touch-none justify-center outline-none",
        vertical ? "w-2 cursor-col-resize" : "h-2 cursor-row-resize flex-col",
      )}
      style={style}
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        e.preventDefault();
        e.currentTarget.setPointerCapture(e.pointerId);
        dragging.current = { pointer: e.pointerId, cursor: document.body.style.cursor };
        document.body.style.cursor = vertical ? "col-resize" : "row-resize";
      }}
      onPointerMove={(e) => {
        if (dragging.current?.pointer === e.pointerId) report(e);
      }}
      onPointerUp={end}
      onPointerCancel={end}
      onDoubleClick={onEven}
      onKeyDown={onKeyDown}
    >
      <span
        className={cn(
          "bg-accent opacity-0 transition-opacity group-hover:opacity-60 group-focus-visible:opacity-100 group-active:opacity-100",
          vertical ? "ml-1 h-full w-0.5 self-start" : "mt-1 h-0.5 w-full self-start",
        )}
      />
    </div>
  );
}
