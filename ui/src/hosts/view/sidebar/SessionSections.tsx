// The sidebar's local projects and the sessions running in the background: rows with their
// status, menus, keys and drags.
import { useState, type KeyboardEvent, type MouseEvent, type ReactNode } from "react";
import { ChevronDown, ChevronRight, Folder, MoreHorizontal, Server, X } from "lucide-react";
import { useTerminalStore } from "../../../terminal/store";
import { backgroundSessions, type BackgroundSession } from "../../../terminal/model/background";
import { projectName, projectSessions, sanitiseProjects, type LocalProject } from "../../../shell/model/projects";
import { dialogs } from "../../../shell/store/dialogs";
import { invokeCommand, isDesktop } from "../../../bridge/bridge";
import { ContextPopup, MenuItem, MenuSeparator, type PopupPosition } from "../../../shell/view/workspace/ContextPopup";
import { StatusDot, cn } from "../../../kit/ui";
import { endBackgroundSessions, projectBackgroundIds, startBackgroundDrag, startProjectDrag, clearSidebarDrag } from "./sidebarActions";
import { projectStatusLabel, type ProjectCounts } from "./sidebarModel";

const store = () => useTerminalStore.getState();
const byName = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });

// Up and Down between the rows of one list, stopping at its ends.
export function moveRowFocus(e: KeyboardEvent, selector: string): boolean {
  if (e.key !== "ArrowUp" && e.key !== "ArrowDown") return false;
  const rows = Array.from(document.querySelectorAll<HTMLElement>(selector));
  const i = rows.indexOf(e.currentTarget as HTMLElement);
  const next = rows[i + (e.key === "ArrowDown" ? 1 : -1)];
  e.preventDefault();
  next?.focus();
  return true;
}

// A small button of a row, shown while the row is hovered or focused.
export function RowButton({ label, onClick, children }: { label: string; onClick: (e: MouseEvent<HTMLButtonElement>) => void; children: ReactNode }) {
  return (
    <button type="button" aria-label={label} title={label} className="rounded p-0.5 hover:bg-selected" onClick={onClick}>
      {children}
    </button>
  );
}

export const opensMenu = (e: KeyboardEvent) => e.key === "ContextMenu" || (e.key === "F10" && e.shiftKey);

function rowAnchor(e: { currentTarget: EventTarget }): PopupPosition {
  return { anchor: e.currentTarget as HTMLElement, align: "start" };
}

export function SectionToggle({ open, onToggle, title, count, extra }: { open: boolean; onToggle: () => void; title: string; count: number; extra?: ReactNode }) {
  return (
    <button type="button" aria-expanded={open} onClick={onToggle} className="flex w-full items-center gap-1 px-2 py-1 text-xs font-medium uppercase tracking-wide text-muted hover:text-fg">
      {open ? <ChevronDown className="size-3" /> : <ChevronRight className="size-3" />}
      <span>{title}</span>
      <span className="text-subtle">{count}</span>
      {extra}
    </button>
  );
}

function countsOf(p: LocalProject, placed: Set<string>): ProjectCounts | null {
  const list = projectSessions(Object.values(store().sessions), p.path);
  if (list.length === 0) return null;
  return {
    total: list.length,
    background: list.filter((s) => !placed.has(s.id)).length,
    busy: list.some((s) => s.isProcessing === true || !!s.activeAgent),
    connected: list.some((s) => s.status === "connected"),
    connecting: list.some((s) => s.status === "connecting" || s.status === "reconnecting"),
  };
}

const REVEAL_LABEL = (() => {
  const ua = typeof navigator === "undefined" ? "" : navigator.userAgent;
  return /windows/i.test(ua) ? "Reveal in Explorer" : /mac os/i.test(ua) ? "Reveal in Finder" : "Reveal in file manager";
})();

export interface ProjectView {
  project: LocalProject;
  name: string;
  status: ReturnType<typeof projectStatusLabel> | null;
  counts: ProjectCounts | null;
}

export function useProjects(): ProjectView[] {
  const projects = useTerminalStore((s) => s.localProjects);
  const workspaces = useTerminalStore((s) => s.workspaces);
  useTerminalStore((s) => s.sessions);
  const placed = new Set(workspaces.flatMap((w) => w.sessionIds));
  return sanitiseProjects(projects)
    .map((project) => {
      const counts = countsOf(project, placed);
      return { project, name: projectName(project), counts, status: counts ? projectStatusLabel(counts) : null };
    })
    .sort((a, b) => byName.compare(a.name, b.name));
}

export function useBackground(): BackgroundSession[] {
  const sessions = useTerminalStore((s) => s.sessions);
  const workspaces = useTerminalStore((s) => s.workspaces);
  const hosts = useTerminalStore((s) => s.savedHosts);
  return backgroundSessions(sessions, workspaces, hosts);
}

export function openProject(v: ProjectView, newPane = false): void {
  void store().openLocalProject(v.project.path, { newPane });
}

async function renameProject(v: ProjectView): Promise<void> {
  const answer = await dialogs.prompt({ title: "Rename project", defaultValue: v.name, placeholder: "my-app", inputLabel: "Name", confirmText: "Rename" });
  if (answer !== null) store().renameLocalProject(v.project.path, answer);
}

async function removeProject(v: ProjectView): Promise<void> {
  if ((v.counts?.background ?? 0) > 0) {
    const ok = await dialogs.confirm({
      title: "Remove " + v.name + "?",
      message: "Its background session ends. The folder itself is not changed.",
      confirmText: "Remove",
      isDestructive: true,
    });
    if (!ok) return;
  }
  store().removeLocalProject(v.project.path);
}

export function ProjectMenu({ v, position, onClose }: { v: ProjectView; position: PopupPosition; onClose: () => void }) {
  const bg = v.counts?.background ?? 0;
  const run = (fn: () => unknown) => () => {
    onClose();
    void fn();
  };
  return (
    <ContextPopup position={position} onClose={onClose} role="menu" aria-label={v.name} className="w-64">
      <div className="px-2 py-1">
        <div className="truncate font-medium">{v.name}</div>
        <div className="truncate font-mono text-xs text-muted">{v.project.path}</div>
        {v.status && <div className="text-xs text-muted">{v.status.text}</div>}
      </div>
      <MenuSeparator />
      <MenuItem label={bg > 0 ? "Show in a pane" : v.counts ? "Go to pane" : "Open"} onSelect={run(() => openProject(v))} />
      <MenuItem label="Open in a new pane" onSelect={run(() => openProject(v, true))} />
      <MenuItem label="Rename…" hint="F2" onSelect={run(() => renameProject(v))} />
      <MenuItem
        label={REVEAL_LABEL}
        disabled={!isDesktop()}
        onSelect={run(() =>
          invokeCommand("reveal_local_path", { path: v.project.path }).catch((e) =>
            dialogs.alert({ title: "Couldn't show the folder", message: e instanceof Error ? e.message : String(e), type: "error" }),
          ),
        )}
      />
      <MenuItem label="Copy path" onSelect={run(() => navigator.clipboard?.writeText(v.project.path))} />
      {bg > 0 && <MenuItem label="End background session" danger onSelect={run(() => endBackgroundSessions(projectBackgroundIds(v.project.path), v.name))} />}
      <MenuItem label="Remove from list" danger onSelect={run(() => removeProject(v))} />
    </ContextPopup>
  );
}

export function BackgroundMenu({ b, position, onClose }: { b: BackgroundSession; position: PopupPosition; onClose: () => void }) {
  return (
    <ContextPopup position={position} onClose={onClose} role="menu" aria-label={b.label} className="w-64">
      <div className="px-2 py-1">
        <div className="truncate font-medium">{b.label}</div>
        <div className="truncate font-mono text-xs text-muted">{b.address}</div>
        <div className="text-xs text-muted">{b.status + " · in the background"}</div>
      </div>
      <MenuSeparator />
      <MenuItem
        label="Show in a pane"
        onSelect={() => {
          onClose();
          store().reattachSession(b.id);
        }}
      />
      <MenuItem
        label="End session"
        danger
        onSelect={() => {
          onClose();
          void endBackgroundSessions([b.id], b.label);
        }}
      />
    </ContextPopup>
  );
}

type Menu = { kind: "project"; v: ProjectView; at: PopupPosition } | { kind: "background"; b: BackgroundSession; at: PopupPosition } | null;

export function projectTooltip(v: ProjectView): string {
  const action = (v.counts?.background ?? 0) > 0 ? "Click to bring it back into a pane" : v.counts ? "Click to go to its pane" : "Click to open";
  return v.name + " · " + v.project.path + (v.status ? "\n" + v.status.text : "") + "\n" + action + ", drag onto the workspace to place";
}

export function backgroundTooltip(b: BackgroundSession): string {
  return b.label + " · " + b.address + "\n" + b.status + " · in the background\nClick to bring it back into a pane, drag onto the workspace to place";
}

const ROW = "group relative flex items-center gap-2 rounded px-2 py-1 text-left text-sm hover:bg-hover focus-within:bg-hover";

export function SessionSections() {
  const projects = useProjects();
  const background = useBackground();
  const [projectsOpen, setProjectsOpen] = useState(true);
  const [bgOpen, setBgOpen] = useState(true);
  const [menu, setMenu] = useState<Menu>(null);

  const projectKeys = (v: ProjectView) => (e: KeyboardEvent) => {
    if (moveRowFocus(e, "[data-sidebar-project] > button")) return;
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      openProject(v);
    } else if (e.key === "F2") {
      e.preventDefault();
      void renameProject(v);
    } else if (opensMenu(e)) {
      e.preventDefault();
      setMenu({ kind: "project", v, at: rowAnchor(e) });
    }
  };
  const bgKeys = (b: BackgroundSession) => (e: KeyboardEvent) => {
    if (moveRowFocus(e, "[data-sidebar-background] > button")) return;
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      store().reattachSession(b.id);
    } else if (opensMenu(e)) {
      e.preventDefault();
      setMenu({ kind: "background", b, at: rowAnchor(e) });
    }
  };
  const atPointer = (e: MouseEvent) => {
    e.preventDefault();
    return { x: e.clientX, y: e.clientY };
  };

  const withSessions = projects.filter((p) => p.counts);
  const inBackground = projects.filter((p) => (p.counts?.background ?? 0) > 0).length;
  return (
    <>
      {projects.length > 0 && (
        <section aria-label="Projects" className="px-1">
          <SectionToggle
            open={projectsOpen}
            onToggle={() => setProjectsOpen(!projectsOpen)}
            title="Projects"
            count={projects.length}
            extra={
              !projectsOpen && withSessions.length > 0 ? (
                <span className="ml-auto flex items-center gap-1 normal-case">
                  <StatusDot tone="success" />
                  {inBackground > 0 ? inBackground + " in background" : withSessions.length + " open"}
                </span>
              ) : null
            }
          />
          {projectsOpen &&
            projects.map((v) => (
              <div
                key={v.project.path}
                data-sidebar-project={v.name}
                className={ROW}
                draggable
                onDragStart={(e) => startProjectDrag(e, v.project.path)}
                onDragEnd={clearSidebarDrag}
                onContextMenu={(e) => setMenu({ kind: "project", v, at: atPointer(e) })}
              >
                <button
                  type="button"
                  className="flex min-w-0 flex-1 items-center gap-2 text-left outline-none"
                  title={projectTooltip(v)}
                  aria-label={[v.name, v.project.path, v.status?.text].filter(Boolean).join(", ")}
                  onClick={() => openProject(v)}
                  onKeyDown={projectKeys(v)}
                >
                  <span className={cn("relative inline-flex rounded p-0.5", (v.counts?.background ?? 0) > 0 && "outline outline-1 outline-dashed outline-line-strong")}>
                    <Folder className="size-4" />
                    {v.status && <StatusDot tone={v.status.tone} live={v.status.live} className="absolute -bottom-0.5 -right-0.5" />}
                  </span>
                  <span className="min-w-0 flex-1">
                    <span className="block truncate">{v.name}</span>
                    <span className="block truncate font-mono text-xs text-subtle">{v.project.path}</span>
                  </span>
                </button>
                {(v.counts?.background ?? 0) > 0 && (
                  <span title="Running in the background" className="text-xs text-muted group-hover:hidden group-focus-within:hidden">
                    Background
                  </span>
                )}
                <span className="hidden items-center group-hover:flex group-focus-within:flex">
                  {(v.counts?.background ?? 0) > 0 && (
                    <RowButton label="End background session" onClick={() => void endBackgroundSessions(projectBackgroundIds(v.project.path), v.name)}>
                      <X className="size-3.5" />
                    </RowButton>
                  )}
                  <RowButton label="More" onClick={(e) => setMenu({ kind: "project", v, at: rowAnchor(e) })}>
                    <MoreHorizontal className="size-3.5" />
                  </RowButton>
                </span>
              </div>
            ))}
        </section>
      )}
      {background.length > 0 && (
        <section aria-label="Running in the background" className="px-1">
          <SectionToggle open={bgOpen} onToggle={() => setBgOpen(!bgOpen)} title="Running in the background" count={background.length} />
          {bgOpen && (
            <div className="max-h-48 overflow-y-auto">
              {background.map((b) => (
                <div
                  key={b.id}
                  data-sidebar-background={b.label}
                  data-session-id={b.id}
                  className={ROW}
                  draggable
                  onDragStart={(e) => startBackgroundDrag(e, b.id)}
                  onDragEnd={clearSidebarDrag}
                  onContextMenu={(e) => setMenu({ kind: "background", b, at: atPointer(e) })}
                >
                  <button
                    type="button"
                    className="flex min-w-0 flex-1 items-center gap-2 text-left outline-none"
                    title={backgroundTooltip(b)}
                    aria-label={[b.label, b.address, b.status, "running in the background"].join(", ")}
                    onClick={() => store().reattachSession(b.id)}
                    onKeyDown={bgKeys(b)}
                  >
                    <span className="relative inline-flex rounded p-0.5 outline outline-1 outline-dashed outline-line-strong">
                      <Server className="size-4" />
                      <StatusDot tone={b.tone} live={b.live} className="absolute -bottom-0.5 -right-0.5" />
                    </span>
                    <span className="min-w-0 flex-1 truncate">{b.label}</span>
                    <span className="truncate font-mono text-xs text-subtle group-hover:hidden group-focus-within:hidden">{b.address}</span>
                  </button>
                  <span className="hidden items-center group-hover:flex group-focus-within:flex">
                    <RowButton label="End session" onClick={() => void endBackgroundSessions([b.id], b.label)}>
                      <X className="size-3.5" />
                    </RowButton>
                    <RowButton label="More" onClick={(e) => setMenu({ kind: "background", b, at: rowAnchor(e) })}>
                      <MoreHorizontal className="size-3.5" />
                    </RowButton>
                  </span>
                </div>
              ))}
            </div>
          )}
        </section>
      )}
      {menu?.kind === "project" && <ProjectMenu v={menu.v} position={menu.at} onClose={() => setMenu(null)} />}
      {menu?.kind === "background" && <BackgroundMenu b={menu.b} position={menu.at} onClose={() => setMenu(null)} />}
    </>
  );
}
