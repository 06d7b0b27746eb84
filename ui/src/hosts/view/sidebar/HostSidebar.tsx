// The hosts sidebar of the root frame: header, local openers, projects and background
// sessions, the host list, the vault and cloud buttons and the resize handle; hidden, a rail of icons.
import { useEffect, useState, type MouseEvent } from "react";
import {
  Folder,
  FolderOpen,
  Lock,
  PanelLeftClose,
  PanelLeftOpen,
  Plus,
  Server,
  ShieldAlert,
  ShieldCheck,
  TerminalSquare,
} from "lucide-react";
import { useTerminalStore } from "../../../terminal/store";
import { IconButton, ResizeHandle, StatusDot, cn } from "../../../kit/ui";
import { useVaultState } from "../../../vault/view/MasterPasswordSection";
import { protectionOf, vaultButtonWording } from "../../../vault/model/wording";
import type { PopupPosition } from "../../../shell/view/workspace/ContextPopup";
import type { SavedHost } from "../../model/normalise";
import { formatHostAddress } from "../../model/hostAddress";
import { HostList, HostMenu, backgroundOf, hostTooltip } from "./HostList";
import { BackgroundMenu, ProjectMenu, SessionSections, openProject, useBackground, useProjects, type ProjectView } from "./SessionSections";
import { clearSidebarDrag, openHostFromRow, startBackgroundDrag, startHostDrag, startProjectDrag } from "./sidebarActions";
import { hostStatus, hostStatusLabel } from "./sidebarModel";
import type { BackgroundSession } from "../../../terminal/model/background";
import { cloudDialogs } from "../../../sync/store/cloudWindows";
import { cloudStatusText, useCloudStatus, watchCloudClock, type CloudTone } from "../../../sync/store/cloudStatusSummary";
import { CloudStatusIcon } from "../../../sync/view/CloudStatusIcon";

const store = () => useTerminalStore.getState();
export const SIDEBAR_DEFAULT_WIDTH = 280;
const SIDEBAR_MIN = 220;
const SIDEBAR_MAX = 600;
const maxWidth = () => Math.min(SIDEBAR_MAX, Math.floor(window.innerWidth / 2));

function useVaultButton(): { label: string; action: string; short: string; icon: typeof Lock; open: () => void } {
  const v = useVaultState();
  const words = vaultButtonWording(v);
  const p = protectionOf(v);
  const icon = p === "none" ? ShieldAlert : p === "encrypted" && !v.isUnlocked ? Lock : ShieldCheck;
  return { ...words, icon, open: () => store().setVaultModalOpen(true, p === "none" ? "security" : "items") };
}

function VaultButton({ rail }: { rail?: boolean }) {
  const b = useVaultButton();
  const Icon = b.icon;
  if (rail) return <IconButton size="sm" label={b.label + " · " + b.short} icon={<Icon />} onClick={b.open} />;
  return (
    <button type="button" data-sidebar-vault="" onClick={b.open} className="flex w-full items-center gap-2 rounded px-2 py-1 text-left text-sm hover:bg-hover">
      <Icon className="size-4" />
      <span className="flex-1 truncate">{b.label}</span>
      <span className="text-xs text-muted">{b.action}</span>
    </button>
  );
}

const HINT_TEXT: Record<CloudTone, string> = { muted: "text-subtle", success: "text-subtle", warning: "text-warning", danger: "text-danger" };
// Below this width the sidebar's cloud button leaves its hint to the tooltip.
const CLOUD_COMPACT_WIDTH = 260;

function CloudButton({ rail, compact }: { rail?: boolean; compact?: boolean }) {
  const s = useCloudStatus();
  useEffect(() => watchCloudClock(), []);
  const icon = <CloudStatusIcon status={s} />;
  const text = cloudStatusText(s);
  const open = () => cloudDialogs.getState().show("cloudBackup", "overview");
  if (rail) return <IconButton size="sm" data-rail-cloud="" label={s.label + " · " + s.hint} title={text} icon={icon} onClick={open} />;
  return (
    <button
      type="button"
      data-sidebar-cloud=""
      title={compact ? s.label + " · " + s.hint + "\n" + text : text}
      aria-label={"Cloud sync and backup: " + text}
      onClick={open}
      className="flex w-full items-center gap-2 rounded px-2 py-1 text-left text-sm hover:bg-hover"
    >
      {icon}
      <span className="flex-1 truncate">{s.label}</span>
      {!compact && <span className={cn("text-xs", HINT_TEXT[s.tone])}>{s.hint}</span>}
    </button>
  );
}

const openLocalFolder = () => void store().createLocalFolderSession();

type RailMenu = { kind: "host"; host: SavedHost; at: PopupPosition } | { kind: "project"; v: ProjectView; at: PopupPosition } | { kind: "background"; b: BackgroundSession; at: PopupPosition } | null;

function Rail() {
  const hosts = useTerminalStore((s) => s.savedHosts);
  const sessions = useTerminalStore((s) => s.sessions);
  const projects = useProjects();
  const background = useBackground();
  const [menu, setMenu] = useState<RailMenu>(null);
  const atPointer = (e: MouseEvent) => {
    e.preventDefault();
    return { x: e.clientX, y: e.clientY };
  };
  const icon = "relative inline-flex size-8 items-center justify-center rounded-md text-muted hover:bg-hover hover:text-fg";
  return (
    <nav aria-label="Hosts" data-sidebar-rail="" className="flex w-11 shrink-0 flex-col items-center gap-1 border-r border-line bg-surface py-2">
      <IconButton size="sm" label="Show sidebar" icon={<PanelLeftOpen />} onClick={() => store().setSidebarOpen(true)} />
      <IconButton size="sm" label="Add host" icon={<Plus />} onClick={() => store().setHostManagerOpen(true)} />
      <IconButton size="sm" label="Local terminal" icon={<TerminalSquare />} onClick={() => void store().openLocalTerminal()} />
      <IconButton size="sm" label="Open local folder" title="Open a local shell in a project folder" icon={<FolderOpen />} onClick={openLocalFolder} />
      <div className="flex min-h-0 flex-1 flex-col items-center gap-1 overflow-y-auto">
        {projects.map((v) => (
          <button
            key={v.project.path}
            type="button"
            className={icon}
            draggable
            onDragStart={(e) => startProjectDrag(e, v.project.path)}
            onDragEnd={clearSidebarDrag}
            title={v.name + " · " + v.project.path + (v.status ? " · " + v.status.text : "")}
            aria-label={"Open project " + v.name + (v.status ? ", " + v.status.text : "")}
            onClick={() => openProject(v)}
            onContextMenu={(e) => setMenu({ kind: "project", v, at: atPointer(e) })}
          >
            <Folder className="size-4" />
            {v.status && <StatusDot tone={v.status.tone} live={v.status.live} className="absolute bottom-1 right-1" />}
          </button>
        ))}
        {background.map((b) => (
          <button
            key={b.id}
            type="button"
            className={cn(icon, "outline outline-1 outline-dashed outline-line-strong")}
            draggable
            onDragStart={(e) => startBackgroundDrag(e, b.id)}
            onDragEnd={clearSidebarDrag}
            title={[b.label, b.address, b.status, "in the background"].join(" · ")}
            aria-label={"Bring back " + b.label + ", " + b.status + ", running in the background"}
            onClick={() => store().reattachSession(b.id)}
            onContextMenu={(e) => setMenu({ kind: "background", b, at: atPointer(e) })}
          >
            <Server className="size-4" />
            <StatusDot tone={b.tone} live={b.live} className="absolute bottom-1 right-1" />
          </button>
        ))}
        {hosts.map((h) => {
          const status = hostStatus(h.id, Object.values(sessions));
          const label = status ? hostStatusLabel(status) : null;
          const bg = backgroundOf(background, h.id).length;
          const tip = [h.name ?? "", formatHostAddress(h), label?.text, bg > 0 ? bg + " in the background" : ""].filter(Boolean).join(" · ");
          return (
            <button
              key={h.id}
              type="button"
              className={icon}
              draggable
              onDragStart={(e) => startHostDrag(e, h)}
              onDragEnd={clearSidebarDrag}
              title={tip + "\n" + hostTooltip(h, bg, Date.now()).split("\n").pop()}
              aria-label={bg > 0 ? (h.name ?? "") + ", " + bg + " in the background" : "Connect to " + (h.name ?? "")}
              onClick={(e) => {
                const anchor = e.currentTarget;
                openHostFromRow(h, e.shiftKey, () => setMenu({ kind: "host", host: h, at: { anchor, align: "start" } }));
              }}
              onContextMenu={(e) => setMenu({ kind: "host", host: h, at: atPointer(e) })}
            >
              <Server className="size-4" />
              {label && <StatusDot tone={label.tone} live={label.live} className="absolute bottom-1 right-1" />}
            </button>
          );
        })}
      </div>
      <CloudButton rail />
      <VaultButton rail />
      {menu?.kind === "host" && <HostMenu host={menu.host} position={menu.at} onClose={() => setMenu(null)} />}
      {menu?.kind === "project" && <ProjectMenu v={menu.v} position={menu.at} onClose={() => setMenu(null)} />}
      {menu?.kind === "background" && <BackgroundMenu b={menu.b} position={menu.at} onClose={() => setMenu(null)} />}
    </nav>
  );
}

export function HostSidebar() {
  const open = useTerminalStore((s) => s.isSidebarOpen);
  const count = useTerminalStore((s) => s.savedHosts.length);
  const stored = useTerminalStore((s) => s.settings.sidebarWidth);
  const [preview, setPreview] = useState<number | null>(null);
  if (!open) return <Rail />;
  const width = preview ?? (typeof stored === "number" && Number.isFinite(stored) ? Math.min(maxWidth(), Math.max(SIDEBAR_MIN, stored)) : SIDEBAR_DEFAULT_WIDTH);
  return (
    <aside aria-label="Hosts" data-host-sidebar="" className="relative flex shrink-0 flex-col border-r border-line bg-surface" style={{ width }}>
      <div className="flex items-center gap-1 px-2 py-1.5">
        <h2 className="flex-1 text-sm font-medium">
          Hosts <span className="text-subtle">{count}</span>
        </h2>
        <IconButton size="sm" label="Add host" icon={<Plus />} onClick={() => store().setHostManagerOpen(true)} />
        <IconButton size="sm" label="Hide sidebar" icon={<PanelLeftClose />} onClick={() => store().setSidebarOpen(false)} />
      </div>
      <div className="flex flex-col px-1">
        <button type="button" className="flex items-center gap-2 rounded px-2 py-1 text-left text-sm hover:bg-hover" onClick={() => void store().openLocalTerminal()}>
          <TerminalSquare className="size-4" />
          Local terminal
        </button>
        <button type="button" title="Open a local shell in a project folder" className="flex items-center gap-2 rounded px-2 py-1 text-left text-sm hover:bg-hover" onClick={openLocalFolder}>
          <FolderOpen className="size-4" />
          Open local folder
        </button>
      </div>
      <SessionSections />
      <HostList />
      <div className="border-t border-line px-1 py-1">
        <VaultButton />
        <CloudButton compact={width < CLOUD_COMPACT_WIDTH} />
      </div>
      <ResizeHandle
        width={width}
        edge="right"
        min={SIDEBAR_MIN}
        max={maxWidth}
        defaultWidth={SIDEBAR_DEFAULT_WIDTH}
        label="Resize sidebar"
        onPreview={setPreview}
        onCommit={(w) => store().updateSettings({ sidebarWidth: w })}
        className="absolute inset-y-0 -right-1"
      />
    </aside>
  );
}
