// A menu anchored to a button: placed below it (above when there is no room), keyboard
// navigable, closed by a press outside, Escape, Tab, a resize or the window losing the focus.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { cn, focusToRestore, Kbd, listenForDismiss, refocusIfLost } from "../../../kit/ui";
import { MENU_ANCHOR_GAP_PX, MENU_EDGE_MARGIN_PX } from "../../model/layout/constants";

export interface Anchor {
  left: number;
  top: number;
  bottom: number;
  right: number;
  trigger?: HTMLElement | null;
}

export type DropdownEntry =
  | { key: string; separator: true }
  | { key: string; custom: ReactNode }
  | { key: string; label: string; icon?: ReactNode; hint?: string | string[]; disabled?: boolean; danger?: boolean; onSelect: () => void };

export function anchorOf(el: HTMLElement): Anchor {
  const r = el.getBoundingClientRect();
  return { left: r.left, top: r.top, bottom: r.bottom, right: r.right, trigger: el };
}

export function placeMenu(anchor: Anchor, menu: { width: number; height: number }, view: { width: number; height: number }, align: "start" | "end") {
  let x = align === "end" ? anchor.right - menu.width : anchor.left;
  let y = anchor.bottom + MENU_ANCHOR_GAP_PX;
  if (y + menu.height > view.height - MENU_EDGE_MARGIN_PX) y = Math.max(MENU_EDGE_MARGIN_PX, anchor.top - menu.height - MENU_ANCHOR_GAP_PX);
  x = Math.max(MENU_EDGE_MARGIN_PX, Math.min(x, view.width - menu.width - MENU_EDGE_MARGIN_PX));
  return { x, y };
}

export function DropdownMenu({
  anchor,
  align = "start",
  entries,
  onClose,
  label,
  className,
}: {
  anchor: Anchor;
  align?: "start" | "end";
  entries: DropdownEntry[];
  onClose: () => void;
  label: string;
  // A menu opened inside a dialog sits above it.
  className?: string;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<{ x: number; y: number } | null>(null);
  const [restore] = useState(focusToRestore);
  const [opener] = useState(() => (typeof document !== "undefined" ? document.activeElement : null));
  const before = useRef<Element | null>(restore);

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    setPos(placeMenu(anchor, { width: r.width, height: r.height }, { width: window.innerWidth, height: window.innerHeight }, align));
  }, [anchor, align]);

  const items = () => Array.from(ref.current?.querySelectorAll<HTMLElement>('[role="menuitem"]:not([aria-disabled="true"])') ?? []);

  useEffect(() => {
    if (pos) items()[0]?.focus();
  }, [pos !== null]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    const inside = (t: Node) => !!ref.current?.contains(t) || !!anchor.trigger?.contains(t);
    const stopListening = listenForDismiss(inside, onClose);
    const close = () => onClose();
    window.addEventListener("blur", close);
    window.addEventListener("resize", close);
    return () => {
      stopListening();
      window.removeEventListener("blur", close);
      window.removeEventListener("resize", close);
      const prev = before.current as HTMLElement | null;
      const focus = document.activeElement;
      if (prev?.isConnected && (!focus || focus === document.body || ref.current?.contains(focus))) prev.focus?.();
      if (!prev) refocusIfLost(opener);
    };
  }, [anchor, onClose]);

  const onKeyDown = (e: React.KeyboardEvent) => {
    const list = items();
    const at = list.indexOf(document.activeElement as HTMLElement);
    const go = (i: number) => list[(i + list.length) % list.length]?.focus();
    if (e.key === "ArrowDown") go(at + 1);
    else if (e.key === "ArrowUp") go(at < 0 ? -1 : at - 1);
    else if (e.key === "Home") go(0);
    else if (e.key === "End") go(list.length - 1);
    else if (e.key === "Escape" || e.key === "Tab") onClose();
    else return;
    e.preventDefault();
    e.stopPropagation();
  };

  return createPortal(
    <div
      ref={ref}
      role="menu"
      aria-label={label}
      className={cn("fixed z-[1000] min-w-48 rounded-md border border-line bg-overlay p-1 text-sm shadow-xl", className)}
      style={pos ? { left: pos.x, top: pos.y } : { left: 0, top: 0, visibility: "hidden" }}
      onKeyDown={onKeyDown}
      onClick={(e) => e.stopPropagation()}
      onDoubleClick={(e) => e.stopPropagation()}
      onContextMenu={(e) => {
        e.preventDefault();
        e.stopPropagation();
      }}
      onPointerDown={(e) => e.stopPropagation()}
      onMouseDown={(e) => e.stopPropagation()}
      data-no-window-drag=""
    >
      {entries.map((entry) => {
        if ("separator" in entry) return <div key={entry.key} role="separator" className="my-1 h-px bg-line" />;
        if ("custom" in entry) return <div key={entry.key}>{entry.custom}</div>;
        return (
          <button
            key={entry.key}
            type="button"
            role="menuitem"
            tabIndex={-1}
            aria-disabled={entry.disabled || undefined}
            disabled={entry.disabled}
            className={cn(
              "flex w-full items-center gap-2 rounded px-2 py-1.5 text-left outline-none hover:bg-hover focus:bg-hover disabled:opacity-50",
              entry.danger && "text-danger",
            )}
            onClick={() => {
              onClose();
              entry.onSelect();
            }}
          >
            {entry.icon && <span className="inline-flex size-4 [&>svg]:size-full">{entry.icon}</span>}
            <span className="flex-1 truncate">{entry.label}</span>
            {Array.isArray(entry.hint) ? (
              <span className="flex gap-0.5">
                {entry.hint.map((k) => (
                  <Kbd key={k}>{k}</Kbd>
                ))}
              </span>
            ) : entry.hint ? (
              <span className="text-xs text-subtle">{entry.hint}</span>
            ) : null}
          </button>
        );
      })}
    </div>,
    document.body,
  );
}
