import { useRef, useState, type KeyboardEvent, type PointerEvent } from "react";
import { cn } from "./cn";

// How far one arrow key moves the edge.
export const RESIZE_KEY_STEP_PX = 16;

export interface ResizeHandleProps {
  width: number;
  edge: "right" | "left";
  min: number;
  max: number | (() => number);
  defaultWidth: number;
  label: string;
  onPreview?: (width: number | null) => void;
  onCommit: (width: number) => void;
  className?: string;
}

export function clampWidth(width: number, min: number, max: number | (() => number)): number {
  const upper = Math.max(min, typeof max === "function" ? max() : max);
  return Math.min(upper, Math.max(min, Math.round(width)));
}

export function ResizeHandle({ width, edge, min, max, defaultWidth, label, onPreview, onCommit, className }: ResizeHandleProps) {
  const [dragging, setDragging] = useState(false);
  const factor = edge === "right" ? 1 : -1;
  const cleanup = useRef<(() => void) | null>(null);

  const onPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    e.preventDefault();
    e.stopPropagation();
    const el = e.currentTarget;
    const pointer = e.pointerId;
    const startX = e.clientX;
    const startWidth = width;
    let last = clampWidth(startWidth, min, max);
    try {
      el.setPointerCapture(pointer);
    } catch {
      // A synthetic pointer cannot be captured; the window listeners still follow it.
    }
    document.body.style.cursor = "col-resize";
    setDragging(true);
    const move = (ev: globalThis.PointerEvent) => {
      if (ev.pointerId !== pointer) return;
      last = clampWidth(startWidth + factor * (ev.clientX - startX), min, max);
      onPreview?.(last);
    };
    const end = (ev: globalThis.PointerEvent) => {
      if (ev.pointerId !== pointer) return;
      cleanup.current?.();
      onPreview?.(null);
      onCommit(last);
    };
    cleanup.current = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", end);
      window.removeEventListener("pointercancel", end);
      try {
        el.releasePointerCapture(pointer);
      } catch {
        // Already released.
      }
      document.body.style.cursor = "";
      setDragging(false);
      cleanup.current = null;
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", end);
    window.addEventListener("pointercancel", end);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key !== "ArrowLeft" && e.key !== "ArrowRight") return;
    e.preventDefault();
    const delta = (e.key === "ArrowRight" ? RESIZE_KEY_STEP_PX : -RESIZE_KEY_STEP_PX) * factor;
    onCommit(clampWidth(width + delta, min, max));
  };

  return (
    <div
      role="separator"
      aria-orientation="vertical"
      aria-label={label}
      aria-valuenow={width}
      aria-valuemin={min}
      tabIndex={0}
      title="Drag to resize, double-click to reset"
      onPointerDown={onPointerDown}
      onDoubleClick={() => onCommit(clampWidth(defaultWidth, min, max))}
      onKeyDown={onKeyDown}
      data-dragging={dragging ? "true" : undefined}
      className={cn(
        "group absolute top-0 z-10 h-full w-2 cursor-col-resize focus:outline-none",
        edge === "right" ? "-right-1" : "-left-1",
        className,
      )}
    >
      <span
        aria-hidden="true"
        className={cn(
          "absolute left-1/2 top-0 h-full w-px -translate-x-1/2 bg-transparent transition-colors group-hover:bg-line-strong group-focus:bg-ring",
          dragging && "bg-ring group-hover:bg-ring",
        )}
      />
    </div>
  );
}
