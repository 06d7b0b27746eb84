// One workspace in the title bar: select, rename, colour, reorder (drag or Alt+arrows), delete.
import { useEffect, useRef, useState, type DragEvent } from "react";
import { MoreVertical } from "lucide-react";
import { cn } from "../../../kit/ui";
import { useTerminalStore } from "../../../terminal/store";
import type { Workspace } from "../../model/workspaces";
import { DRAG_TYPES, carries, isSidebarItemDrag, reallyLeft } from "../../model/layout/dnd";
import { dropSidebarItem } from "../../../hosts/view/sidebar/sidebarActions";
import { DropdownMenu, anchorOf, type Anchor, type DropdownEntry } from "./DropdownMenu";

export const WORKSPACE_TAB_COLORS: { name: string; value: string }[] = [
  { name: "Blue", value: "#3b82f6" },
  { name: "Emerald", value: "#10b981" },
  { name: "Amber", value: "#f59e0b" },
  { name: "Rose", value: "#f43f5e" },
  { name: "Purple", value: "#8b5cf6" },
  { name: "Cyan", value: "#06b6d4" },
  { name: "Orange", value: "#f97316" },
  { name: "Zinc", value: "#71717a" },
];

// Only one workspace is dragged at a time, page-wide.
let draggedWorkspace: string | null = null;

export function WorkspaceTab({ workspace, active, canDelete, previousId, nextId }: { workspace: Workspace; active: boolean; canDelete: boolean; previousId?: string; nextId?: string }) {
  const store = useTerminalStore.getState;
  const count = useTerminalStore((s) => workspace.sessionIds.filter((id) => id in s.sessions).length);
  const [renaming, setRenaming] = useState(false);
  const [menu, setMenu] = useState<Anchor | null>(null);
  const [marker, setMarker] = useState<"before" | "after" | null>(null);
  const done = useRef(false);
  const tabRef = useRef<HTMLDivElement>(null);
  const optionsRef = useRef<HTMLButtonElement>(null);
  const name = workspace.name;
  useEffect(() => {
    if (active) tabRef.current?.scrollIntoView?.({ block: "nearest", inline: "nearest" });
  }, [active]);

  const startRename = () => {
    done.current = false;
    setRenaming(true);
  };
  const finish = (value: string | null) => {
    if (done.current) return;
    done.current = true;
    setRenaming(false);
    const text = value?.trim();
    if (text && text !== name) store().renameWorkspace(workspace.id, text);
  };

  const over = (e: DragEvent) => {
    // A host, project or background session dropped here opens in this workspace.
    if (isSidebarItemDrag(e)) {
      e.preventDefault();
      e.dataTransfer.dropEffect = "copy";
      return;
    }
    if (!carries(e, DRAG_TYPES.workspaceId) || !draggedWorkspace) return;
    e.preventDefault();
    if (draggedWorkspace === workspace.id) {
      e.dataTransfer.dropEffect = "none";
      setMarker(null);
      return;
    }
    e.dataTransfer.dropEffect = "move";
    const r = e.currentTarget.getBoundingClientRect();
    setMarker(e.clientX > (r.left + r.right) / 2 ? "after" : "before");
  };

  const entries: DropdownEntry[] = [
    { key: "rename", label: "Rename", onSelect: startRename },
    {
      key: "colour",
      custom: (
        <div role="group" aria-label="Colour" className="flex flex-wrap items-center gap-1 px-2 py-1.5">
          <button
            type="button"
            role="menuitemcheckbox"
            aria-checked={!workspace.color}
            aria-label="No colour"
            title="No colour"
            className={cn("size-4 rounded-full border border-line-strong", !workspace.color && "ring-2 ring-ring")}
            onClick={() => {
              store().updateWorkspaceColor(workspace.id, null);
              setMenu(null);
            }}
          />
          {WORKSPACE_TAB_COLORS.map((c) => (
            <button
              key={c.value}
              type="button"
              role="menuitemcheckbox"
              aria-checked={workspace.color === c.value}
              aria-label={c.name}
              title={c.name}
              className={cn("size-4 rounded-full", workspace.color === c.value && "ring-2 ring-ring")}
              style={{ background: c.value }}
              onClick={() => {
                store().updateWorkspaceColor(workspace.id, c.value);
                setMenu(null);
              }}
            />
          ))}
        </div>
      ),
    },
    ...(canDelete
      ? ([
          { key: "sep", separator: true },
          { key: "delete", label: "Delete workspace", danger: true, onSelect: () => void store().requestDeleteWorkspace(workspace.id) },
        ] as DropdownEntry[])
      : []),
  ];

  return (
    <div
      ref={tabRef}
      role="tab"
      aria-selected={active}
      tabIndex={active ? 0 : -1}
      draggable={!renaming}
      data-workspace-tab={workspace.id}
      data-no-window-drag=""
      title={name + " · double-click to rename, drag to reorder (Alt+Left/Right), right-click for options"}
      className={cn(
        "group relative flex h-7 max-w-48 shrink-0 items-center gap-1.5 rounded-md px-2 text-xs outline-none focus-visible:ring-1 focus-visible:ring-ring",
        active ? "bg-selected text-fg" : "text-muted hover:bg-hover hover:text-fg",
      )}
      onClick={() => store().setActiveWorkspace(workspace.id)}
      onDoubleClick={startRename}
      onContextMenu={(e) => {
        e.preventDefault();
        setMenu({ left: e.clientX, right: e.clientX, top: e.clientY, bottom: e.clientY, trigger: null });
      }}
      onKeyDown={(e) => {
        if (e.target !== e.currentTarget || !e.altKey) return;
        if (e.key === "ArrowLeft" && previousId) store().moveWorkspace(workspace.id, { before: previousId });
        else if (e.key === "ArrowRight" && nextId) store().moveWorkspace(workspace.id, { after: nextId });
        else return;
        e.preventDefault();
        e.stopPropagation();
        setTimeout(() => document.querySelector<HTMLElement>('[data-workspace-tab="' + workspace.id + '"]')?.focus(), 0);
      }}
      onDragStart={(e) => {
        draggedWorkspace = workspace.id;
        e.dataTransfer.effectAllowed = "move";
        e.dataTransfer.setData(DRAG_TYPES.workspaceId, workspace.id);
      }}
      onDragEnd={() => {
        draggedWorkspace = null;
        setMarker(null);
      }}
      onDragOver={over}
      onDragEnter={over}
      onDragLeave={(e) => {
        if (reallyLeft(e)) setMarker(null);
      }}
      onDrop={(e) => {
        if (isSidebarItemDrag(e)) {
          e.preventDefault();
          void dropSidebarItem(e, workspace.id, workspace.sessionIds.length);
          return;
        }
        const moved = draggedWorkspace;
        if (carries(e, DRAG_TYPES.workspaceId) && moved) e.preventDefault();
        if (moved && marker && moved !== workspace.id) store().moveWorkspace(moved, marker === "after" ? { after: workspace.id } : { before: workspace.id });
        draggedWorkspace = null;
        setMarker(null);
      }}
    >
      {marker && <span aria-hidden="true" className={cn("absolute top-1 bottom-1 w-0.5 bg-accent", marker === "after" ? "-right-px" : "-left-px")} />}
      {workspace.color && <span aria-hidden="true" className="size-2 shrink-0 rounded-full" style={{ background: workspace.color }} />}
      {renaming ? (
        <input
          aria-label="Workspace name"
          autoFocus
          defaultValue={name}
          className="w-28 rounded bg-canvas px-1 text-xs text-fg outline-none"
          onFocus={(e) => e.currentTarget.select()}
          onClick={(e) => e.stopPropagation()}
          onDoubleClick={(e) => e.stopPropagation()}
          onBlur={(e) => finish(e.currentTarget.value)}
          onKeyDown={(e) => {
            e.stopPropagation();
            if (e.key === "Enter") finish(e.currentTarget.value);
            else if (e.key === "Escape") finish(null);
          }}
        />
      ) : (
        <span className="truncate">{name}</span>
      )}
      {count > 0 && (
        <span className="font-mono text-[0.65rem] text-subtle" aria-label={count === 1 ? "1 session" : count + " sessions"}>
          {count}
        </span>
      )}
      <button
        ref={optionsRef}
        type="button"
        aria-label={"Options for " + name}
        title={"Options for " + name}
        className={cn("rounded p-0.5 hover:bg-hover", menu ? "visible" : "invisible group-hover:visible group-focus-within:visible focus:visible")}
        onClick={(e) => {
          e.stopPropagation();
          setMenu((m) => (m ? null : anchorOf(e.currentTarget)));
        }}
      >
        <MoreVertical className="size-3" />
      </button>
      {menu && <DropdownMenu anchor={menu} entries={entries} label={name + " options"} onClose={() => setMenu(null)} />}
    </div>
  );
}
