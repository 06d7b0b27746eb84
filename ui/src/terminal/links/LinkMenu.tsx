// The link menu over a session's terminal: the link on its first row, then what fits it.
import { closeLinkMenu, pointerOverMenu, useLinkMenu } from "./linkMenu";
import { linkMenuRows } from "./actions";

export function LinkMenu({ sessionId }: { sessionId: string }) {
  const menu = useLinkMenu((s) => (s.menu?.sessionId === sessionId ? s.menu : null));
  if (!menu) return null;
  const rows = linkMenuRows(sessionId, menu.link);
  return (
    <div
      role="menu"
      data-link-menu={menu.link.kind}
      className="fixed z-50 min-w-48 rounded-md border border-line-strong bg-overlay py-1 text-xs text-fg shadow-popover"
      style={{ left: menu.x, top: menu.y }}
      onPointerEnter={() => pointerOverMenu(true)}
      onPointerLeave={() => pointerOverMenu(false)}
      onKeyDown={(e) => {
        if (e.key === "Escape") closeLinkMenu();
      }}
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
