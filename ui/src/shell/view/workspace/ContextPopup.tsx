// A positioned popup over the page: at a point or beside an anchor, kept inside the window,
// closed by a press outside (spent there), Escape, a resize or the window losing the focus.
import { useEffect, useLayoutEffect, useRef, useState, type HTMLAttributes, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { Check } from "lucide-react";
import { cn, focusToRestore, listenForDismiss, refocusIfLost } from "../../../kit/ui";
import { MENU_ANCHOR_GAP_PX, MENU_EDGE_MARGIN_PX } from "../../model/layout/constants";

export type PopupPosition = { x: number; y: number } | { anchor: HTMLElement; align: "start" | "end" };

export function placePopup(
  position: { x: number; y: number } | { anchor: DOMRect; align: "start" | "end" },
  size: { width: number; height: number },
  view: { width: number; height: number },
): { x: number; y: number; maxHeight: number } {
  let x: number;
  let y: number;
  const m = MENU_EDGE_MARGIN_PX;
  if ("anchor" in position) {
    const a = position.anchor;
    x = position.align === "start" ? a.left : a.right - size.width;
    y = a.bottom + MENU_ANCHOR_GAP_PX;
    const above = a.top - MENU_ANCHOR_GAP_PX - size.height;
    if (y + size.height > view.height - m && above > m) y = above;
  } else {
    x = position.x;
    y = position.y;
  }
  x = Math.max(m, Math.min(x, view.width - size.width - m));
  y = Math.max(m, Math.min(y, view.height - size.height - m));
  return { x, y, maxHeight: view.height - y - m };
}

export interface ContextPopupProps extends Omit<HTMLAttributes<HTMLDivElement>, "children"> {
  position: PopupPosition;
  onClose: () => void;
  children: ReactNode;
}

export function ContextPopup({ position, onClose, children, className, ...rest }: ContextPopupProps) {
  const ref = useRef<HTMLDivElement>(null);
  // Taken when the popup opens: the focus goes back there, else to the shown terminal.
  const [focus] = useState(() => ({ restore: focusToRestore(), opener: typeof document !== "undefined" ? document.activeElement : null }));
  useEffect(
    () => () => {
      if (focus.restore?.isConnected) focus.restore.focus({ preventScroll: true });
      else refocusIfLost(focus.opener);
    },
    [focus],
  );
  const [place, setPlace] = useState<{ x: number; y: number; maxHeight: number } | null>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    const p = "anchor" in position ? { anchor: position.anchor.getBoundingClientRect(), align: position.align } : position;
    setPlace(placePopup(p, { width: r.width, height: r.height }, { width: window.innerWidth, height: window.innerHeight }));
  }, [position]);
  useEffect(() => {
    const inside = (t: Node) => !!ref.current?.contains(t) || ("anchor" in position && position.anchor.contains(t));
    const stopListening = listenForDismiss(inside, onClose);
    const close = () => onClose();
    window.addEventListener("resize", close);
    window.addEventListener("blur", close);
    return () => {
      stopListening();
      window.removeEventListener("resize", close);
      window.removeEventListener("blur", close);
    };
  }, [position, onClose]);
  const stop = (e: { stopPropagation: () => void }) => e.stopPropagation();
  // Above dialogs (z 99999), since menus open inside them too (the file manager), and below alerts.
  return createPortal(
    <div
      ref={ref}
      {...rest}
      data-no-window-drag=""
      className={cn("fixed z-[100000] overflow-y-auto rounded-md border border-line bg-overlay p-1 text-sm text-fg shadow-xl", className)}
      style={place ? { left: place.x, top: place.y, maxHeight: place.maxHeight } : { left: 0, top: 0, visibility: "hidden" }}
      onClick={stop}
      onDoubleClick={stop}
      onMouseDown={stop}
      onMouseUp={stop}
      onPointerDown={stop}
      onKeyDown={stop}
      onDragStart={stop}
      onContextMenu={(e) => {
        e.preventDefault();
        e.stopPropagation();
      }}
    >
      {children}
    </div>,
    document.body,
  );
}

export interface MenuItemProps {
  icon?: ReactNode;
  label: string;
  onSelect: () => void;
  checked?: boolean;
  danger?: boolean;
  disabled?: boolean;
  hint?: string | null;
}

export function MenuItem({ icon, label, onSelect, checked, danger, disabled, hint }: MenuItemProps) {
  const check = checked !== undefined;
  return (
    <button
      type="button"
      role={check ? "menuitemcheckbox" : "menuitem"}
      aria-checked={check ? checked : undefined}
      disabled={disabled}
      className={cn(
        "flex w-full items-center gap-2 rounded px-2 py-1.5 text-left outline-none hover:bg-hover focus-visible:bg-hover disabled:pointer-events-none disabled:opacity-50",
        danger && "text-danger",
      )}
      onClick={onSelect}
    >
      <span className="inline-flex size-4 shrink-0 [&>svg]:size-full">{icon}</span>
      <span className="min-w-0 flex-1 truncate">{label}</span>
      {hint && <span className="text-xs text-subtle">{hint}</span>}
      {checked && <Check className="size-3.5" />}
    </button>
  );
}

export function MenuSeparator() {
  return <div role="separator" className="my-1 h-px bg-line" />;
}
