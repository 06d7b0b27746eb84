import { useEffect, useId, useLayoutEffect, useRef, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { cn } from "./cn";
import { IconButton } from "./Button";
import { CloseIcon } from "./icons";
import { focusToRestore, refocusIfLost } from "./focus";

// Ids of the open dialogs, oldest first; only the topmost one answers keys.
const openDialogs: string[] = [];

export function openDialogCount(): number {
  return openDialogs.length;
}

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

function visibleFocusables(panel: HTMLElement): HTMLElement[] {
  return Array.from(panel.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((el) => {
    if (el.getAttribute("tabindex") === "-1") return false;
    if (el.hidden || el.closest("[hidden]")) return false;
    const style = window.getComputedStyle(el);
    return style.display !== "none" && style.visibility !== "hidden";
  });
}

const WIDTHS = { sm: "max-w-[28rem]", md: "max-w-[32rem]", lg: "max-w-[42rem]", xl: "max-w-[56rem]" } as const;

export interface DialogProps {
  open: boolean;
  onClose: () => void;
  title: ReactNode;
  description?: ReactNode;
  icon?: ReactNode;
  size?: keyof typeof WIDTHS;
  footer?: ReactNode;
  footerStart?: ReactNode;
  closeOnEscape?: boolean;
  closeOnOverlayClick?: boolean;
  hideCloseButton?: boolean;
  layer?: "modal" | "alert";
  // "alertdialog" for questions that need an answer before anything else goes on.
  role?: "dialog" | "alertdialog";
  // Extra attributes for the panel, such as data-* hooks.
  panelAttributes?: Record<`data-${string}`, string>;
  className?: string;
  bodyClassName?: string;
  children?: ReactNode;
}

export function Dialog(props: DialogProps) {
  if (!props.open) return null;
  return <OpenDialog {...props} />;
}

function OpenDialog({
  onClose,
  title,
  description,
  icon,
  size = "md",
  footer,
  footerStart,
  closeOnEscape = true,
  closeOnOverlayClick = false,
  hideCloseButton = false,
  layer = "modal",
  role = "dialog",
  panelAttributes,
  className,
  bodyClassName,
  children,
}: DialogProps) {
  const id = useId();
  const panelRef = useRef<HTMLDivElement>(null);
  const onCloseRef = useRef(onClose);
  const escapeRef = useRef(closeOnEscape);
  useLayoutEffect(() => {
    onCloseRef.current = onClose;
    escapeRef.current = closeOnEscape;
  });

  useEffect(() => {
    const panel = panelRef.current;
    const focusBefore = focusToRestore();
    const opener = document.activeElement;
    openDialogs.push(id);
    if (panel && !panel.contains(document.activeElement)) panel.focus({ preventScroll: true });

    const onKey = (e: KeyboardEvent) => {
      if (openDialogs[openDialogs.length - 1] !== id || !panel) return;
      const target = e.target as Node | null;
      if (!(target === document.body || (target && panel.contains(target)))) return;
      if (e.key === "Escape") {
        if (!escapeRef.current || e.defaultPrevented) return;
        e.preventDefault();
        onCloseRef.current();
        return;
      }
      if (e.key !== "Tab") return;
      const items = visibleFocusables(panel);
      if (items.length === 0) {
        e.preventDefault();
        panel.focus({ preventScroll: true });
        return;
      }
      const first = items[0];
      const last = items[items.length - 1];
      const active = document.activeElement;
      if (e.shiftKey && (active === first || active === panel || !panel.contains(active))) {
        e.preventDefault();
        last.focus();
      } else if (!e.shiftKey && (active === last || !panel.contains(active))) {
        e.preventDefault();
        first.focus();
      }
    };
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("keydown", onKey);
      const at = openDialogs.lastIndexOf(id);
      if (at >= 0) openDialogs.splice(at, 1);
      if (openDialogs.length === 0 && focusBefore && document.contains(focusBefore))
        focusBefore.focus({ preventScroll: true });
      else if (openDialogs.length === 0) refocusIfLost(opener);
    };
  }, [id]);

  const titleId = id + "-title";
  const descId = description ? id + "-desc" : undefined;
  return createPortal(
    <div
      className={cn(
        "fixed inset-0 flex items-center justify-center bg-scrim p-4 select-none animate-fade-in",
        layer === "alert" ? "z-[999999]" : "z-[99999]",
      )}
      onMouseDown={(e) => {
        if (closeOnOverlayClick && e.target === e.currentTarget) onCloseRef.current();
      }}
    >
      <div
        {...panelAttributes}
        ref={panelRef}
        role={role}
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby={descId}
        tabIndex={-1}
        className={cn(
          "flex max-h-[85vh] w-full flex-col rounded-md border border-line bg-elevated text-sm shadow-modal focus:outline-none",
          WIDTHS[size],
          className,
        )}
      >
        <div className="flex items-start gap-3 border-b border-line px-4 py-3">
          {icon && <span className="mt-0.5 shrink-0">{icon}</span>}
          <div className="min-w-0 flex-1">
            <h2 id={titleId} className="text-base font-medium text-fg">
              {title}
            </h2>
            {description && (
              <p id={descId} className="text-xs text-muted">
                {description}
              </p>
            )}
          </div>
          {!hideCloseButton && (
            <IconButton size="sm" label="Close" icon={<CloseIcon />} onClick={() => onCloseRef.current()} />
          )}
        </div>
        {children && <div className={cn("overflow-y-auto p-4", bodyClassName)}>{children}</div>}
        {(footer || footerStart) && (
          <div className="flex items-center gap-2 border-t border-line px-4 py-3">
            <div className="flex items-center gap-2">{footerStart}</div>
            <div className="ml-auto flex items-center gap-2">{footer}</div>
          </div>
        )}
      </div>
    </div>,
    document.body,
  );
}
