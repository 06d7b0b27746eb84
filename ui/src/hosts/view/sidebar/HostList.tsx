// The sidebar's search field with its quick-connect row, and the saved hosts under it:
// favourites, hosts without group and the groups, with their rows, menus, keys and drags.
import { useEffect, useRef, useState, type DragEvent, type KeyboardEvent, type MouseEvent } from "react";
import { ChevronDown, ChevronRight, FolderPlus, KeyRound, Lock, MoreHorizontal, Pencil, Play, Plus, Search, Server, ShieldCheck, Star, TerminalSquare, UserRound, X } from "lucide-react";
import { useTerminalStore } from "../../../terminal/store";
import { backgroundSessions, type BackgroundSession } from "../../../terminal/model/background";
import { dialogs } from "../../../shell/store/dialogs";
import { cloudDialogs } from "../../../sync/store/cloudWindows";
import { DRAG_TYPES, carries } from "../../../shell/model/layout/dnd";
import { ContextPopup, MenuItem, MenuSeparator, type PopupPosition } from "../../../shell/view/workspace/ContextPopup";
import { Button, StatusDot, cn } from "../../../kit/ui";
import { HostAgentBadge } from "../../../agents/hub/view/SessionChips";
import { formatTargetShort, looksLikeAddress, parseAddress } from "../../model/address";
import { formatHostAddress } from "../../model/hostAddress";
import { isLocalTarget, normaliseGroupName, type SavedHost } from "../../model/normalise";
import { hostCredentialSummary } from "../../store/credentialSummary";
import { quickConnectDeps } from "../../store/launchServices";
import { quickConnectTo } from "../../store/quickConnect";
import { lastConnectedLine, recentConnections } from "../../store/recentConnections";
import { useVaultView } from "../manager/vaultHooks";
import { clearSidebarDrag, openAllHosts, openHostFromRow, startHostDrag } from "./sidebarActions";
import { backgroundCountText, clickHint, firstShownHost, hostStatus, hostStatusLabel, quickConnectTarget, sidebarSections } from "./sidebarModel";
import { RowButton, moveRowFocus, opensMenu } from "./SessionSections";

const store = () => useTerminalStore.getState();
const SEARCH_ID = "sidebar-host-search";
const ROWS = "[data-sidebar-host] > button[data-row-main]";

export const AUTH_WORDS: Record<string, string> = { private_key: "SSH key", key_and_password: "SSH key", agent: "SSH agent" };

export function backgroundOf(bg: BackgroundSession[], hostId: string): BackgroundSession[] {
  return bg.filter((b) => b.hostId === hostId);
}

export function hostTooltip(host: SavedHost, background: number, now: number): string {
  const last = recentConnections.getState().lastConnected[host.id];
  return (
    (host.name ?? "") +
    " · " +
    formatHostAddress(host) +
    " · " +
    (AUTH_WORDS[String(host.authType)] ?? "Password") +
    lastConnectedLine(typeof last === "number" ? last : undefined, now) +
    (background > 0 ? "\n" + backgroundCountText(background) : "") +
    "\n" +
    clickHint(background) +
    ", drag onto the workspace to place a new session, or up and down the list to reorder (Alt+Up/Down)"
  );
}

async function toggleFavourite(host: SavedHost): Promise<void> {
  try {
    if (host.favourite === true) {
      const { favourite: _f, ...rest } = host;
      store().replaceSavedHosts(store().savedHosts.map((h) => (h.id === host.id ? rest : h)));
    } else await store().updateHost(host.id, { favourite: true });
  } catch (e) {
    console.warn("Could not change the favourite:", e);
  }
}

export function HostMenu({ host, position, onClose, fromList = true }: { host: SavedHost; position: PopupPosition; onClose: () => void; fromList?: boolean }) {
  const bg = backgroundOf(backgroundSessions(store().sessions, store().workspaces, store().savedHosts), host.id);
  const run = (fn: () => unknown) => () => {
    onClose();
    void fn();
  };
  return (
    <ContextPopup position={position} onClose={onClose} role="menu" aria-label={host.name ?? ""} className="w-64">
      <div className="px-2 py-1">
        <div className="truncate font-medium">{host.name}</div>
        {bg.length > 0 && <div className="text-xs text-muted">{backgroundCountText(bg.length)}</div>}
      </div>
      <MenuSeparator />
      {bg.map((b, i) => {
        const twins = bg.filter((x) => x.label === b.label);
        const label = bg.length === 1 ? "Bring back the background session" : "Bring back " + b.label + (twins.length > 1 ? " (" + (twins.indexOf(b) + 1) + ")" : "");
        return <MenuItem key={b.id + i} icon={<StatusDot tone={b.tone} live={b.live} />} label={label} onSelect={run(() => store().reattachSession(b.id))} />;
      })}
      <MenuItem label="New session" hint={bg.length > 0 ? "Shift+click" : null} onSelect={run(() => store().openHost(host, { newSession: true }))} />
      {fromList && (
        <>
          <MenuItem label="Edit host" hint="E" onSelect={run(() => store().openHostManagerForEdit(host.id))} />
          <MenuItem label={host.favourite === true ? "Remove from favourites" : "Add to favourites"} onSelect={run(() => toggleFavourite(host))} />
        </>
      )}
    </ContextPopup>
  );
}

const CREDENTIAL_ICONS = { agent: ShieldCheck, key: KeyRound, password: Lock, keyAndPassword: UserRound };

type Drop = { id: string; where: "before" | "after" } | null;

function GroupMenu({ name, hosts, position, onClose }: { name: string; hosts: SavedHost[]; position: PopupPosition; onClose: () => void }) {
  const run = (fn: () => unknown) => () => {
    onClose();
    void fn();
  };
  return (
    <ContextPopup position={position} onClose={onClose} role="menu" aria-label={name} className="w-64">
      <div className="px-2 py-1">
        <div className="truncate font-medium">{name}</div>
        <div className="text-xs text-muted">{hosts.length === 1 ? "1 host" : hosts.length + " hosts"}</div>
      </div>
      <MenuSeparator />
      <MenuItem label="Open all in a new workspace" disabled={hosts.length === 0} onSelect={run(() => openAllHosts(hosts, name, "new"))} />
      <MenuItem label="Open all in this workspace" disabled={hosts.length === 0} onSelect={run(() => openAllHosts(hosts, name, "this"))} />
      <MenuItem label="Rename group…" onSelect={run(() => renameGroup(name))} />
    </ContextPopup>
  );
}

async function renameGroup(name: string): Promise<void> {
  const answer = await dialogs.prompt({ title: "Rename group", defaultValue: name, placeholder: "Production", inputLabel: "Name", confirmText: "Rename" });
  const next = answer?.trim();
  if (!next || next === name) return;
  store().renameHostGroup(name, next);
  const collapsed = store().settings.collapsedHostGroups;
  if (Array.isArray(collapsed) && collapsed.includes(name)) store().updateSettings({ collapsedHostGroups: collapsed.map((g) => (g === name ? next : g)) });
}

const half = (e: DragEvent): "before" | "after" => {
  const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
  return e.clientY < r.top + r.height / 2 ? "before" : "after";
};

export function HostList() {
  const hosts = useTerminalStore((s) => s.savedHosts);
  const settings = useTerminalStore((s) => s.settings);
  const sessions = useTerminalStore((s) => s.sessions);
  const workspaces = useTerminalStore((s) => s.workspaces);
  const draggedHost = useTerminalStore((s) => s.draggedHost);
  useVaultView();
  useEffect(() => recentConnections.subscribe(() => setNow(Date.now())), []);
  const [now, setNow] = useState(() => Date.now());
  const [query, setQuery] = useState("");
  const [menu, setMenu] = useState<{ kind: "host"; host: SavedHost; at: PopupPosition } | { kind: "group"; name: string; hosts: SavedHost[]; at: PopupPosition } | null>(null);
  const [drop, setDrop] = useState<Drop>(null);
  const [groupDrop, setGroupDrop] = useState<{ name: string; where: "before" | "after" | "into" } | null>(null);
  const draggedGroup = useRef<string | null>(null);
  const searchRef = useRef<HTMLInputElement>(null);

  const sections = sidebarSections(hosts, query, settings.hostGroupOrder);
  const target = quickConnectTarget(query, hosts);
  const collapsed = new Set(Array.isArray(settings.collapsedHostGroups) ? (settings.collapsedHostGroups as string[]) : []);
  const searching = query.trim() !== "";
  const bg = backgroundSessions(sessions, workspaces, hosts);
  const allSessions = Object.values(sessions);

  const focusRow = (id: string) => requestAnimationFrame(() => document.querySelector<HTMLElement>(`[data-host-id="${CSS.escape(id)}"] > button[data-row-main]`)?.focus());

  const quickConnect = (text: string) => {
    setQuery("");
    const parsed = parseAddress(text.trim());
    if (parsed.ok) void quickConnectTo(quickConnectDeps(useTerminalStore), parsed.target);
  };

  const onSearchKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Escape" && query) {
      e.preventDefault();
      e.stopPropagation();
      setQuery("");
    } else if (e.key === "ArrowDown") {
      e.preventDefault();
      document.querySelector<HTMLElement>(ROWS)?.focus();
    } else if (e.key === "Enter" && searching) {
      e.preventDefault();
      const first = firstShownHost(sections);
      if (first) store().openHost(first, { newSession: true });
      else if (looksLikeAddress(query)) quickConnect(query);
    }
  };

  const rowKeys = (host: SavedHost, section: SavedHost[]) => (e: KeyboardEvent<HTMLButtonElement>) => {
    const i = section.findIndex((h) => h.id === host.id);
    if (e.altKey && (e.key === "ArrowUp" || e.key === "ArrowDown")) {
      e.preventDefault();
      const other = section[i + (e.key === "ArrowDown" ? 1 : -1)];
      if (!other) return;
      store().moveHost(host.id, e.key === "ArrowDown" ? { afterId: other.id } : { beforeId: other.id });
      focusRow(host.id);
      return;
    }
    if (e.key === "ArrowUp" && document.querySelector(ROWS) === e.currentTarget) {
      e.preventDefault();
      searchRef.current?.focus();
      return;
    }
    if (moveRowFocus(e, ROWS)) return;
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      openHostFromRow(host, e.shiftKey, () => setMenu({ kind: "host", host, at: { anchor: e.currentTarget, align: "start" } }));
    } else if ((e.key === "F2" || e.key.toLowerCase() === "e") && !e.ctrlKey && !e.metaKey && !e.altKey) {
      e.preventDefault();
      store().openHostManagerForEdit(host.id);
    } else if (opensMenu(e)) {
      e.preventDefault();
      setMenu({ kind: "host", host, at: { anchor: e.currentTarget, align: "start" } });
    }
  };

  const endDrag = () => {
    setDrop(null);
    setGroupDrop(null);
    draggedGroup.current = null;
    clearSidebarDrag();
  };

  const hostRow = (host: SavedHost, section: SavedHost[], where: string) => {
    const status = hostStatus(host.id, allSessions);
    const label = status ? hostStatusLabel(status) : null;
    const mine = backgroundOf(bg, host.id);
    const remote = (host.protocol ?? "ssh") === "ssh" && !isLocalTarget(host.host, host.username);
    const cred = remote ? hostCredentialSummary(host, settings) : null;
    const CredIcon = cred ? CREDENTIAL_ICONS[cred.kind] : null;
    const mark = drop?.id === host.id ? drop.where : null;
    const open = (e: MouseEvent<HTMLButtonElement>) => {
      const anchor = e.currentTarget;
      openHostFromRow(host, e.shiftKey, () => setMenu({ kind: "host", host, at: { anchor, align: "start" } }));
    };
    return (
      <div
        key={where + host.id}
        data-sidebar-host={host.name ?? ""}
        data-host-id={where === "list" ? host.id : undefined}
        className={cn(
          "group relative flex items-center gap-2 rounded px-2 py-1 hover:bg-hover focus-within:bg-hover",
          mark === "before" && "shadow-[inset_0_2px_0_var(--color-accent)]",
          mark === "after" && "shadow-[inset_0_-2px_0_var(--color-accent)]",
        )}
        draggable
        onDragStart={(e) => startHostDrag(e, host)}
        onDragEnd={endDrag}
        onDragOver={(e) => {
          if (!carries(e, DRAG_TYPES.hostId)) return;
          e.preventDefault();
          e.dataTransfer.dropEffect = "move";
          const w = half(e);
          if (drop?.id !== host.id || drop.where !== w) setDrop({ id: host.id, where: w });
        }}
        onDragLeave={() => setDrop(null)}
        onDrop={(e) => {
          const id = e.dataTransfer.getData(DRAG_TYPES.hostId) || draggedHost?.id;
          if (!id) return;
          e.preventDefault();
          const w = half(e);
          endDrag();
          if (id !== host.id) store().moveHost(id, w === "before" ? { beforeId: host.id } : { afterId: host.id });
        }}
        onContextMenu={(e) => {
          e.preventDefault();
          setMenu({ kind: "host", host, at: { x: e.clientX, y: e.clientY } });
        }}
      >
        <button
          type="button"
          data-row-main=""
          className="flex min-w-0 flex-1 items-center gap-2 text-left outline-none"
          title={hostTooltip(host, mine.length, now)}
          aria-label={host.name ?? ""}
          onClick={open}
          onKeyDown={rowKeys(host, section)}
        >
          <span className={cn("relative inline-flex rounded p-0.5", mine.length > 0 && "outline outline-1 outline-dashed outline-line-strong")}>
            {(host.protocol ?? "ssh") === "ssh" && isLocalTarget(host.host, host.username) ? <TerminalSquare className="size-4" /> : <Server className="size-4" />}
            {label && <StatusDot tone={label.tone} live={label.live} className="absolute -bottom-0.5 -right-0.5" />}
          </span>
          <span className="min-w-0 flex-1">
            <span className="block truncate text-sm">{host.name}</span>
            <span className="flex items-center gap-1 text-xs text-subtle">
              {cred && CredIcon && (
                <span role="img" aria-label={cred.tooltip} title={cred.tooltip} data-credential={cred.kind} className={cn("inline-flex", cred.missing && "text-warning")}>
                  <CredIcon className="size-3" />
                </span>
              )}
              <span className="truncate font-mono">{formatHostAddress(host)}</span>
            </span>
            {label && (
              <span data-host-status="" className={cn("block truncate text-xs", label.tone === "success" ? "text-success" : label.tone === "warning" ? "text-warning" : "text-danger")}>
                {label.text}
              </span>
            )}
          </span>
        </button>
        <HostAgentBadge hostId={host.id} />
        {mine.length > 0 && (
          <span title={backgroundCountText(mine.length)} className="text-xs text-muted group-hover:hidden group-focus-within:hidden">
            {mine.length === 1 ? "Background" : mine.length + " in background"}
          </span>
        )}
        <span className="hidden items-center group-hover:flex group-focus-within:flex">
          <RowButton label={host.favourite === true ? "Remove from favourites" : "Add to favourites"} onClick={() => void toggleFavourite(host)}>
            <Star className={cn("size-3.5", host.favourite === true && "fill-current text-warning")} />
          </RowButton>
          <RowButton label="Edit host (E)" onClick={() => store().openHostManagerForEdit(host.id)}>
            <Pencil className="size-3.5" />
          </RowButton>
          {mine.length > 0 ? (
            <RowButton label="New session (Shift+Enter)" onClick={() => store().openHost(host, { newSession: true })}>
              <Plus className="size-3.5" />
            </RowButton>
          ) : (
            <RowButton label="Connect (Enter)" onClick={() => store().openHost(host)}>
              <Play className="size-3.5" />
            </RowButton>
          )}
        </span>
      </div>
    );
  };

  const groupNames = sections.groups.map((g) => g.name);
  const groupHeader = (name: string, shown: SavedHost[]) => {
    const isCollapsed = collapsed.has(name) && !searching;
    const toggle = () => {
      const list = [...collapsed];
      store().updateSettings({ collapsedHostGroups: isCollapsed ? list.filter((g) => g !== name) : [...list, name] });
    };
    const mark = groupDrop?.name === name ? groupDrop.where : null;
    return (
      <div
        data-sidebar-group={name}
        className={cn(
          "group flex items-center gap-1 rounded px-1 py-0.5",
          mark === "before" && "shadow-[inset_0_2px_0_var(--color-accent)]",
          mark === "after" && "shadow-[inset_0_-2px_0_var(--color-accent)]",
          mark === "into" && "bg-selected",
        )}
        draggable
        onDragStart={(e) => {
          e.dataTransfer.setData(DRAG_TYPES.hostGroup, name);
          e.dataTransfer.effectAllowed = "move";
          draggedGroup.current = name;
        }}
        onDragEnd={endDrag}
        onDragOver={(e) => {
          if (carries(e, DRAG_TYPES.hostGroup)) {
            e.preventDefault();
            const w = half(e);
            if (mark !== w) setGroupDrop({ name, where: w });
          } else if (carries(e, DRAG_TYPES.hostId)) {
            e.preventDefault();
            if (mark !== "into") setGroupDrop({ name, where: "into" });
          }
        }}
        onDragLeave={() => setGroupDrop(null)}
        onDrop={(e) => {
          const moved = e.dataTransfer.getData(DRAG_TYPES.hostGroup) || draggedGroup.current;
          const hostId = e.dataTransfer.getData(DRAG_TYPES.hostId) || draggedHost?.id;
          const w = half(e);
          e.preventDefault();
          endDrag();
          if (moved) store().moveHostGroup(moved, name, w);
          else if (hostId) store().moveHost(hostId, { group: name });
        }}
        onContextMenu={(e) => {
          e.preventDefault();
          setMenu({ kind: "group", name, hosts: shown, at: { x: e.clientX, y: e.clientY } });
        }}
      >
        <button
          type="button"
          aria-expanded={!isCollapsed}
          title="Double-click to rename, drag to reorder (Alt+Up/Down)"
          className="flex min-w-0 flex-1 items-center gap-1 text-left text-xs font-medium uppercase tracking-wide text-muted outline-none hover:text-fg"
          onClick={toggle}
          onDoubleClick={() => void renameGroup(name)}
          onKeyDown={(e) => {
            if (!e.altKey || (e.key !== "ArrowUp" && e.key !== "ArrowDown")) return;
            e.preventDefault();
            const i = groupNames.indexOf(name);
            const other = groupNames[i + (e.key === "ArrowDown" ? 1 : -1)];
            if (other) store().moveHostGroup(name, other, e.key === "ArrowDown" ? "after" : "before");
          }}
        >
          {isCollapsed ? <ChevronRight className="size-3" /> : <ChevronDown className="size-3" />}
          <span className="truncate">{name}</span>
          <span className="text-subtle">{shown.length}</span>
        </button>
        <span className="hidden items-center group-hover:flex group-focus-within:flex">
          <RowButton label={"Open all " + shown.length + " in a new workspace"} onClick={() => openAllHosts(shown, name, "new")}>
            <FolderPlus className="size-3.5" />
          </RowButton>
          <RowButton label={"Options for " + name} onClick={(e) => setMenu({ kind: "group", name, hosts: shown, at: { anchor: e.currentTarget, align: "start" } })}>
            <MoreHorizontal className="size-3.5" />
          </RowButton>
        </span>
      </div>
    );
  };

  const noGroupTarget = draggedHost && normaliseGroupName(draggedHost.group) !== undefined && !hosts.some((h) => normaliseGroupName(h.group) === undefined);
  const nothingShown = sections.ungrouped.length === 0 && sections.groups.every((g) => g.hosts.length === 0);

  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <div className="px-2 py-1">
        <div className="relative flex items-center">
          <Search aria-hidden="true" className="pointer-events-none absolute left-2 size-3.5 text-subtle" />
          <input
            id={SEARCH_ID}
            ref={searchRef}
            type="text"
            value={query}
            onChange={(e) => setQuery(e.target.value)}
            onKeyDown={onSearchKey}
            placeholder="Search hosts or type user@host"
            aria-label="Search hosts, or type user@host and press Enter to connect"
            className="h-7 w-full rounded-md border border-line bg-surface pl-7 pr-7 text-sm outline-none focus:border-line-strong"
          />
          {query && (
            <button type="button" aria-label="Clear search" title="Clear search" className="absolute right-1 rounded p-0.5 text-muted hover:text-fg" onClick={() => setQuery("")}>
              <X className="size-3.5" />
            </button>
          )}
        </div>
        {target && (
          <button
            type="button"
            data-quick-connect-row=""
            title="Connect without saving a host. Signs in with your SSH agent and default keys, then asks for a password"
            className="mt-1 flex w-full items-center gap-2 rounded px-2 py-1 text-left text-sm hover:bg-hover"
            onClick={() => quickConnect(query)}
          >
            <Play className="size-3.5" />
            <span className="truncate">{"Connect to " + formatTargetShort(target)}</span>
          </button>
        )}
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto px-1 pb-2" role="list" aria-label="Saved hosts">
        {hosts.length === 0 ? (
          <div className="flex flex-col items-center gap-2 px-3 py-6 text-center">
            <div className="text-sm font-medium">No hosts yet</div>
            <div className="text-xs text-muted">Add an SSH host to connect in one click.</div>
            <div className="flex flex-wrap justify-center gap-2">
              <Button size="sm" variant="primary" onClick={() => store().setHostManagerOpen(true)}>
                Add host
              </Button>
              <Button size="sm" onClick={() => cloudDialogs.getState().show("cloudRestore")}>
                Sign in to restore and sync
              </Button>
            </div>
          </div>
        ) : nothingShown && searching ? (
          looksLikeAddress(query) ? null : (
            <div className="flex flex-col items-center gap-2 px-3 py-6 text-center">
              <div className="text-sm font-medium">No matching hosts</div>
              <div className="text-xs text-muted">Try a name, IP address, user or tag.</div>
              <Button size="sm" onClick={() => setQuery("")}>
                Clear search
              </Button>
            </div>
          )
        ) : (
          <>
            {sections.favourites.length > 0 && (
              <section aria-label="Favourites">
                <div className="px-2 py-1 text-xs font-medium uppercase tracking-wide text-muted">
                  Favourites <span className="text-subtle">{sections.favourites.length}</span>
                </div>
                {sections.favourites.map((h) => hostRow(h, sections.favourites, "fav"))}
              </section>
            )}
            {sections.ungrouped.map((h) => hostRow(h, sections.ungrouped, "list"))}
            {noGroupTarget && (
              <div
                data-no-group-target=""
                className={cn("m-1 rounded border border-dashed border-line-strong px-2 py-1 text-center text-xs text-muted", groupDrop?.name === "" && "bg-selected")}
                onDragOver={(e) => {
                  if (!carries(e, DRAG_TYPES.hostId)) return;
                  e.preventDefault();
                  if (groupDrop?.name !== "") setGroupDrop({ name: "", where: "into" });
                }}
                onDragLeave={() => setGroupDrop(null)}
                onDrop={(e) => {
                  const id = e.dataTransfer.getData(DRAG_TYPES.hostId) || draggedHost?.id;
                  e.preventDefault();
                  endDrag();
                  if (id) store().moveHost(id, { group: "" });
                }}
              >
                No group
              </div>
            )}
            {sections.groups.map((g) => (
              <section key={g.name} aria-label={g.name}>
                {groupHeader(g.name, g.hosts)}
                {!(collapsed.has(g.name) && !searching) && g.hosts.map((h) => hostRow(h, g.hosts, "list"))}
              </section>
            ))}
          </>
        )}
      </div>
      {menu?.kind === "host" && <HostMenu host={menu.host} position={menu.at} onClose={() => setMenu(null)} />}
      {menu?.kind === "group" && <GroupMenu name={menu.name} hosts={menu.hosts} position={menu.at} onClose={() => setMenu(null)} />}
    </div>
  );
}
