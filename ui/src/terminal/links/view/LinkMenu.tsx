// The link menu over a session's terminal: the link on its first row, then what fits it.
import { useEffect, useRef } from "react";
import { listenForDismiss } from "../../../kit/ui";
import { closeLinkMenu, pointerOverMenu, useLinkMenu } from "../store/linkMenu";
import { linkMenuRows } from "../store/actions";

export function LinkMenu({ sessionId }: { sessionId: string }) {
  const menu = useLinkMenu((s) => (s.menu?.sessionId === sessionId ? s.menu : null));
  const ref = useRef<HTMLDivElement>(null);
  // A menu pinned by a click stays until dismissed; one shown on hover goes with the pointer.
  const pinned = menu?.pinned === true;
  useEffect(() => {
    if (!pinned) return;
    return listenForDismiss((t) => !!ref.current?.contains(t), () => closeLinkMenu(sessionId));
  }, [pinned, sessionId]);
  if (!menu) return null;
  const rows = linkMenuRows(sessionId, menu.link);
  return (
    <div
      ref={ref}
      role="menu"
      data-link-menu={menu.link.kind}
      className="fixed z-50 min-w-48 rounded-md border border-line-strong bg-overlay py-1 text-xs text-fg shadow-popover"
      style={{ left: menu.x, top: menu.y }}
      onPointerEnter={() => pointerOverMenu(true)}
      onPointerLeave={() => pointerOverMenu(false)}
    >
      <div className="max-w-80 truncate px-3 py-1 font-mono text-muted">{menu.link.text}</div>
      {rows.map((r, i) =>
        r === "separator" ? (
          <div key={i} role="separator" className="my-1 border-t border-line" />
        ) : (
          <button
            key={r.label}
            type="button"
            role="menuitem"
            className="flex w-full items-center justify-between gap-4 px-3 py-1 text-left hover:bg-hover"
            onClick={() => {
              closeLinkMenu();
              void r.run();
            }}
          >
            <span>{r.label}</span>
            {r.hint && <span className="text-subtle">{r.hint}</span>}
          </button>
        ),
      )}
    </div>
  );
}
