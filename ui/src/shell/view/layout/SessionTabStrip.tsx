// The row of session tabs of a tabs-mode workspace, with reordering by drag and drop.
import { useEffect, useRef, useState, type DragEvent, type KeyboardEvent } from "react";
import { Bell, Columns2, Plus, Radio, X } from "lucide-react";
import { cn, IconButton, StatusDot } from "../../../kit/ui";
import { useTerminalStore } from "../../../terminal/store";
import { focusTerminal, focusTerminalWhenShown } from "../../../terminal/widget/registry";
import type { Workspace } from "../../model/workspaces";
import { shortcutLabel } from "../../store/shortcuts";
import { STRIP_EDGE_PX, STRIP_SCROLL_STEP_PX } from "../../model/layout/constants";
import { DRAG_TYPES, carries, dropIndex, isSidebarItemDrag, moveTab, moveTarget, reallyLeft, tabInsertIndex } from "../../model/layout/dnd";
import { dropSidebarItem } from "../../../hosts/view/sidebar/sidebarActions";
import { usePaneIndicators } from "../../store/indicators";
import { recentOrder } from "../../store/paneActions";
import { isRemoteHost, sessionLabel, statusOf, type SessionLike } from "../../model/layout/sessionInfo";
import type { TabGroup } from "../../model/layout/splits";
import { displayTitle, tabRepresentative } from "../../model/layout/tabOrder";
import { requestCloseSession } from "../../store/storeAccess";
import { SessionMenu } from "../workspace/SessionMenu";
import { openRegisteredSessionMenu } from "../../../terminal/store/paneCallbacks";
import { useBroadcastRole } from "../../../terminal/store/broadcast";
import { sessionLook } from "../../../terminal/widget/sessionOptions";

// Closes the panes of a split tab one by one; stops when the user keeps one.
export async function closeTabPanes(ids: string[]): Promise<void> {
  for (const id of ids) {
    if (!useTerminalStore.getState().sessions[id]) continue;
    await requestCloseSession(id);
    const s = useTerminalStore.getState();
    if (s.sessions[id] && s.workspaces.some((w) => w.sessionIds.includes(id))) return;
  }
}

export function SessionTabStrip({ workspace, tabs, activeSessionId }: { workspace: Workspace; tabs: TabGroup[]; activeSessionId: string }) {
  const hasHosts = useTerminalStore((s) => s.savedHosts.length > 0);
  const list = useRef<HTMLDivElement>(null);
  const strip = useRef<HTMLDivElement>(null);
  const [dragged, setDragged] = useState<string | null>(null);
  const [draggedShown, setDraggedShown] = useState(false);
  const [bar, setBar] = useState<{ index: number; left: number } | null>(null);
  const [fade, setFade] = useState({ start: false, end: false });
  const reps = tabs.map((t) => tabRepresentative(t, activeSessionId, recentOrder()));

  const measure = () => {
    const el = list.current;
    if (!el) return;
    setFade({ start: el.scrollLeft > 0, end: el.scrollLeft + el.clientWidth < el.scrollWidth - 1 });
  };
  useEffect(() => {
    measure();
    const el = list.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  useEffect(() => {
    list.current?.querySelector<HTMLElement>('[role="tab"][aria-selected="true"]')?.scrollIntoView?.({ block: "nearest", inline: "nearest" });
  }, [activeSessionId, tabs.length]);

  const tabRects = () => Array.from(list.current?.querySelectorAll<HTMLElement>("[data-tab-id]") ?? []).map((el) => el.getBoundingClientRect());

  const counts = (e: DragEvent): "tab" | "sidebar" | null =>
    carries(e, DRAG_TYPES.tabSessionId) && dragged ? "tab" : isSidebarItemDrag(e) ? "sidebar" : null;

  const onDragOver = (e: DragEvent) => {
    if (!counts(e)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = counts(e) === "tab" ? "move" : "copy";
    const rects = tabRects();
    const index = dropIndex(rects, e.clientX);
    const stripRect = strip.current!.getBoundingClientRect();
    const edge = index < rects.length ? rects[index].left : (rects.at(-1)?.right ?? stripRect.left);
    setBar({ index, left: Math.min(Math.max(0, edge - stripRect.left - 1), stripRect.width - 2) });
    const l = list.current!.getBoundingClientRect();
    if (e.clientX < l.left + STRIP_EDGE_PX) list.current!.scrollLeft -= STRIP_SCROLL_STEP_PX;
    else if (e.clientX > l.right - STRIP_EDGE_PX) list.current!.scrollLeft += STRIP_SCROLL_STEP_PX;
  };

  const onDrop = (e: DragEvent) => {
    const kind = counts(e);
    if (!kind || !bar) return;
    e.preventDefault();
    if (kind === "sidebar") {
      void dropSidebarItem(e, workspace.id, tabInsertIndex(workspace.sessionIds, tabs, bar.index));
      setBar(null);
      return;
    }
    const from = tabs.findIndex((t) => t.panes.includes(dragged!));
    const to = moveTarget(from, bar.index);
    if (from >= 0 && to !== null) {
      const next = moveTab(workspace.sessionIds, tabs, from, to);
      useTerminalStore.getState().updateWorkspace(workspace.id, (w) => ({ ...w, sessionIds: next }));
    }
    setBar(null);
    setDragged(null);
    setDraggedShown(false);
  };

  const select = (i: number) => {
    const id = reps[i];
    if (!id) return;
    useTerminalStore.getState().setActiveSession(id);
    setTimeout(() => list.current?.querySelector<HTMLElement>('[data-tab-id="' + id + '"]')?.focus(), 0);
  };

  return (
    <div
      ref={strip}
      className="relative flex h-10 shrink-0 items-end border-b border-line bg-surface"
      onDragOver={onDragOver}
      onDragEnter={onDragOver}
      onDragLeave={(e) => {
        if (reallyLeft(e)) setBar(null);
      }}
      onDrop={onDrop}
    >
      <div
        ref={list}
        role="tablist"
        aria-label="Sessions"
        className="flex h-full min-w-0 flex-1 items-end overflow-x-auto [scrollbar-width:none]"
        style={
          fade.start || fade.end
            ? {
                maskImage:
                  "linear-gradient(to right, " +
                  (fade.start ? "transparent, black " + STRIP_EDGE_PX + "px" : "black") +
                  ", " +
                  (fade.end ? "black calc(100% - " + STRIP_EDGE_PX + "px), transparent" : "black") +
                  ")",
              }
            : undefined
        }
        onScroll={measure}
        onWheel={(e) => {
          if (e.deltaX === 0 && e.deltaY !== 0 && list.current) list.current.scrollLeft += e.deltaY;
        }}
      >
        {tabs.map((tab, i) => (
          <SessionTab
            key={tab.panes[0]}
            rep={reps[i]}
            tab={tab}
            position={i}
            count={tabs.length}
            active={tab.panes.includes(activeSessionId)}
            dragged={dragged === reps[i] && draggedShown}
            onSelect={select}
            onDragStart={(e) => {
              e.dataTransfer.effectAllowed = "move";
              e.dataTransfer.setData(DRAG_TYPES.tabSessionId, reps[i]);
              setDragged(reps[i]);
              setTimeout(() => setDraggedShown(true), 0);
            }}
            onDragEnd={() => {
              setDragged(null);
              setDraggedShown(false);
              setBar(null);
            }}
          />
        ))}
      </div>
      <IconButton
        label={hasHosts ? "New tab" : "Add host"}
        icon={<Plus />}
        className="mx-1 mb-1 self-center"
        onClick={() => (hasHosts ? useTerminalStore.getState().setCommandPaletteOpen(true) : useTerminalStore.getState().setHostManagerOpen(true))}
      />
      {bar && <span aria-hidden="true" className="pointer-events-none absolute top-1 bottom-1 w-0.5 bg-fg" style={{ left: bar.left }} data-insertion-bar="" />}
    </div>
  );
}

interface SessionTabProps {
  rep: string;
  tab: TabGroup;
  position: number;
  count: number;
  active: boolean;
  dragged: boolean;
  onSelect: (i: number) => void;
  onDragStart: (e: DragEvent) => void;
  onDragEnd: () => void;
}

function SessionTab({ rep, tab, position, count, active, dragged, onSelect, onDragStart, onDragEnd }: SessionTabProps) {
  const session = useTerminalStore((s) => s.sessions[rep]) as SessionLike | undefined;
  const savedHost = useTerminalStore((s) => s.savedHosts.find((h) => h.id === (session?.hostId as string)));
  const hostName = savedHost?.name;
  const ind = usePaneIndicators();
  const [renaming, setRenaming] = useState(false);
  // Only the first commit or cancel of a rename counts (leaving the input follows the key).
  const settled = useRef(true);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const role = useBroadcastRole(rep);
  const settings = useTerminalStore((s) => s.settings);
  if (!session) return null;
  const label = sessionLabel(session, hostName);
  const look = sessionLook(session, savedHost, settings);
  const status = statusOf(session);
  const split = tab.panes.length > 1;
  const bell = tab.panes.some((id) => ind.bell[id]);
  const unseen = !active && tab.panes.some((id) => ind.activity[id]);
  const host = typeof session.host === "string" ? session.host : "";
  const remote = isRemoteHost(session);
  const title = displayTitle(ind.titles[rep], label, host, String(session.name ?? ""));
  const plainName = label === session.name && session.isLocalFolder !== true;
  const details = [remote && !label.includes(host) ? host : "", title].filter(Boolean).join(" · ");
  const address = session.protocol ? String(session.name ?? "") : String(session.username ?? "") + "@" + host + ":" + String(session.port ?? 22);
  const tabKey = position < 8 ? shortcutLabel("tab-" + (position + 1), settings) : position === count - 1 ? shortcutLabel("last-tab", settings) : null;
  const tooltip = [
    plainName ? address : label + " · " + address,
    look.banner ?? "",
    status.label,
    split ? tab.panes.length + " panes" : "",
    unseen ? "New output" : "",
    bell ? "Bell" : "",
    title ? "Title: " + title : "",
    tabKey ?? "",
  ]
    .filter(Boolean)
    .join(" · ");
  const closeKeys = shortcutLabel("close-tab", settings);
  const closeLabel = split ? "Close tab (all " + tab.panes.length + " panes)" : closeKeys ? "Close tab (" + closeKeys + ")" : "Close tab";
  const close = () => void (split ? closeTabPanes(tab.panes) : requestCloseSession(rep));

  const startRename = () => {
    settled.current = false;
    setRenaming(true);
  };
  const finish = () => {
    if (settled.current) return false;
    settled.current = true;
    setRenaming(false);
    return true;
  };
  const cancel = () => {
    if (finish() && active) focusTerminal(rep);
  };
  const commit = (value: string) => {
    if (!finish()) return;
    const text = value.trim();
    const old = typeof session.customName === "string" ? session.customName : "";
    const next = !old && text === label ? "" : text;
    const rename = (useTerminalStore.getState() as unknown as { updateSessionName?: (id: string, n: string) => void }).updateSessionName;
    if (next !== old && rename) rename(rep, next);
    if (active) focusTerminal(rep);
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.target !== e.currentTarget) return;
    const moves: Record<string, number> = { ArrowRight: (position + 1) % count, ArrowLeft: (position - 1 + count) % count, Home: 0, End: count - 1 };
    if (e.key in moves) {
      e.preventDefault();
      onSelect(moves[e.key]);
    } else if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      activate();
    } else if (e.key === "F2") {
      e.preventDefault();
      startRename();
    }
  };
  const activate = () => {
    if (active) focusTerminal(rep);
    else {
      useTerminalStore.getState().setActiveSession(rep);
      focusTerminalWhenShown(rep);
    }
  };

  return (
    <div
      role="tab"
      aria-selected={active}
      aria-controls={tab.panes.map((id) => "tab-panel-" + id).join(" ")}
      tabIndex={active ? 0 : -1}
      data-tab-id={rep}
      draggable={!renaming}
      title={tooltip}
      onDragStart={onDragStart}
      onDragEnd={onDragEnd}
      onClick={activate}
      onMouseDown={(e) => {
        if (e.button === 1) e.preventDefault();
      }}
      onMouseUp={(e) => {
        if (e.button === 1) close();
      }}
      onDoubleClick={(e) => {
        if (!(e.target as HTMLElement).closest("button")) startRename();
      }}
      onContextMenu={(e) => {
        e.preventDefault();
        // A mounted pane opens its own, fuller menu.
        if (!openRegisteredSessionMenu(rep, { x: e.clientX, y: e.clientY })) setMenu({ x: e.clientX, y: e.clientY });
      }}
      onKeyDown={onKeyDown}
      style={active ? look.style : undefined}
      className={cn(
        "group relative flex h-9 max-w-60 shrink-0 cursor-default items-center gap-2 border-r border-line px-3 text-xs outline-none",
        active ? "bg-terminal text-terminal-fg" : "bg-elevated text-muted hover:text-fg",
        dragged && "opacity-40",
      )}
    >
      <span className={cn("absolute inset-x-0 top-0 h-0.5", active ? "bg-terminal-fg" : "")} style={look.accent ? { background: look.accent, opacity: active ? 1 : 0.6 } : undefined} />
      <StatusDot tone={status.tone} live={status.pulse} label={status.label} />
      {role && (
        <span role="img" aria-label="Broadcasting" data-broadcast-tab={role} title={role === "target" ? "Receives broadcast input" : "Typing here is broadcast"} className="text-danger">
          <Radio className="size-3" />
        </span>
      )}
      {renaming ? (
        <input
          aria-label="Session name"
          autoFocus
          defaultValue={typeof session.customName === "string" && session.customName ? session.customName : label}
          className="w-32 rounded bg-canvas px-1 text-xs text-fg outline-none"
          onFocus={(e) => e.currentTarget.select()}
          onClick={(e) => e.stopPropagation()}
          onBlur={(e) => commit(e.currentTarget.value)}
          onKeyDown={(e) => {
            e.stopPropagation();
            // Handled here, the key goes no further: its keypress would reach the terminal
            // that takes the focus now.
            if (e.key === "Enter") {
              e.preventDefault();
              commit(e.currentTarget.value);
            } else if (e.key === "Escape") {
              e.preventDefault();
              cancel();
            }
          }}
        />
      ) : (
        <span className={cn("truncate", plainName && "font-mono")}>{label}</span>
      )}
      {/* The address and title give way first: the label stays readable in a narrow tab. */}
      {details && <span className="hidden flex-[1_1_0%] truncate font-mono text-[0.7rem] text-subtle md:inline">{details}</span>}
      {split && (
        <span role="img" aria-label={tab.panes.length + " panes"} className="inline-flex items-center gap-0.5 text-subtle">
          <Columns2 className="size-3" />
          {tab.panes.length}
        </span>
      )}
      {bell && (
        <span role="img" aria-label="The terminal rang the bell" className="text-warning">
          <Bell className="size-3" />
        </span>
      )}
      {unseen && <span role="img" aria-label="New output" className="size-1.5 rounded-full bg-accent" />}
      <button
        type="button"
        tabIndex={-1}
        draggable={false}
        aria-label={closeLabel}
        title={closeLabel}
        className={cn("rounded p-0.5 hover:bg-hover", active ? "visible" : "invisible group-hover:visible group-focus-within:visible")}
        onClick={(e) => {
          e.stopPropagation();
          close();
        }}
      >
        <X className="size-3" />
      </button>
      {menu && <SessionMenu sessionId={rep} position={menu} onClose={() => setMenu(null)} />}
    </div>
  );
}
